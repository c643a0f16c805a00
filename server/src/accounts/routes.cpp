/*
 * Connects the account endpoints under kAccountPath to the shared Accounts object. Sign-in, code
 * and recovery handlers take their fields from the JSON body with requireText, call one Accounts
 * method with the client's address and answer through sendOk. User info and logout are registered
 * through the signed-in variants, which hand the handler a Caller. Handlers that deal with an
 * account also set res.account.
 */
#include "accounts/routes.h"

#include "accounts/accounts.h"

namespace velmora::server {

using namespace api;

void addAccountRoutes(Routes& routes) {
    // The handlers keep a reference to this object after the function has returned, so it must
    // outlive the registered routes.
    Accounts& accounts = routes.accounts();
    routes.postJson(kAccountPath + "/login.php", [&](const Request& req, Response& res) {
        const json body = readObject(req);
        const json session = accounts.login(requireText(body, "phonenum"), requireText(body, "password"), req.address);
        // The "phonenum" field may hold an authorization code, so the account is named from the
        // session's own user record, which exists only once login has succeeded.
        res.account = session["userInfo"]["phonenum"].get<std::string>();
        sendOk(res, session);
    });
    routes.postJson(kAccountPath + "/login_with_code.php", [&](const Request& req, Response& res) {
        const json body = readObject(req);
        const std::string phone = requireText(body, "phonenum");
        // Set before the call, so a sign-in that throws still leaves the account on the response.
        res.account = logName(phone);
        sendOk(res, accounts.loginWithCode(phone, requireText(body, "code"), req.address));
    });
    routes.postJson(kAccountPath + "/send_verification_code.php", [&](const Request& req, Response& res) {
        const std::string phone = requireText(readObject(req), "phonenum");
        res.account = logName(phone);
        accounts.sendCode(phone, req.address);
        sendOk(res, nullptr);
    });
    routes.postJson(kAccountPath + "/find_account_update.php", [&](const Request& req, Response& res) {
        const json body = readObject(req);
        const std::string phone = requireText(body, "newPhone");
        res.account = logName(phone);
        accounts.findAccountAndUpdate(requireText(body, "authorizationCode"), phone, requireText(body, "code"),
                                      requireText(body, "newPassword"), req.address);
        sendOk(res, nullptr);
    });
    routes.postJson(kAccountPath + "/refresh_session.php", [&](const Request& req, Response& res) {
        const json body = readObject(req);
        const json session = accounts.refreshSession(requireText(body, "phonenum"), requireText(body, "password"),
                                                     optionalText(body, "currentToken"), req.address);
        res.account = session["userInfo"]["phonenum"].get<std::string>();
        sendOk(res, session);
    });
    routes.getSignedIn(kAccountPath + "/get_user_info.php", [&](const Caller& caller, const Request&, Response& res) {
        sendOk(res, {{"userInfo", accounts.userInfo(caller)}});
    });
    routes.postJsonSignedIn(kAccountPath + "/logout.php", [&](const Caller&, const Request& req, Response& res) {
        // Accounts::logout works on the token and not on the caller, so the token is read from the
        // request again.
        accounts.logout(bearerToken(req));
        sendOk(res, nullptr);
    });
}

} // namespace velmora::server
