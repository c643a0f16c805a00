// The session manager against a scripted account service and the real credential store: every flow's status
// sequence, the stored entries afterwards, and its console lines.
#include "services/api_service.h"
#include "support/auth_fixture.h"
#include "utils/wait_for.h"

#include <QtTest>

using namespace velmora;
using namespace velmora::test;
using S = AuthProvider::Status;
using Statuses = QList<AuthProvider::Status>;

// Each test works on a fresh fixture: it puts entries into the stores, scripts the server's
// answers, then asks for the provider and runs one flow. Afterwards it checks the recorded
// statuses, the requests, the stores and the console lines.
class TestAuthProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthFixture> f;
    // Filled by a test with the tokens and passwords it uses and read by cleanup after the test. A
    // secret that is not listed here is not looked for in the console lines.
    QStringList secretsInPlay;

    // Blocks until the task is done. An exception thrown in the task comes out of this call, which
    // codeAndRecoveryErrors depends on.
    void run(QCoro::Task<void>&& task) { velmora::waitFor(std::move(task)); }

  private slots:
    void init() {
        // The scale is static and outlives a test. Without this reset the 0.01 set by
        // codeAndRecoveryErrors would shorten the time limits of the tests that follow it.
        HttpClient::setTimeLimitScale(1.0);
        f = std::make_unique<AuthFixture>();
        secretsInPlay.clear();
    }
    // Whatever the flow, no console line shows a token or a password.
    void cleanup() {
        for (const QString& line : f->console.lines)
            for (const QString& secret : secretsInPlay)
                QVERIFY2(!line.contains(secret), qPrintable(line));
        // Ends the old fixture before init builds the next one. Assigning over it in init would
        // construct the new one while the old one still exists.
        f.reset();
    }

    // Comes first because Qt Test runs the slots in the order they are declared. If the store kept
    // its values in memory only, the later checks on stored secrets would say nothing about the
    // platform store.
    void storeIsPersistent() {
        f->secret("probe");
        QVERIFY2(f->credentials.isPersistent(), "the test run needs a Secret Service (scripts/test starts one)");
    }

    // After the platform store has failed once, deleting still reaches it, so signing out leaves no session for
    // the next start to restore.
    void deletesReachThePlatformStoreAfterAFailure() {
        f->setSecret(AuthProvider::kSessionToken, "old-token-777");
        // A second store on the same service name, so the forced failure below does not touch the
        // fixture's own store.
        CredentialStore store(f->service);
        // Proves that this store really sees the entry. Otherwise the check after the removal
        // could pass without anything having been deleted.
        QCOMPARE(velmora::waitFor(store.read(AuthProvider::kSessionToken)), std::optional<QString>("old-token-777"));
        store.fallBackToMemory("simulated failure");
        QVERIFY(!store.isPersistent());
        velmora::waitFor(store.remove(AuthProvider::kSessionToken));
        // Read through the fixture and not through the store that fell back, whose memory would
        // say nothing about what is left on the platform.
        QCOMPARE(f->secret(AuthProvider::kSessionToken), std::nullopt);
    }

    void autoLoginEmptyStore() {
        auto& auth = f->provider();
        run(auth.tryAutoLogin());
        // Having nothing stored is an ordinary first start: the flow ends signed out, with no
        // error and without asking the service.
        QCOMPARE(f->statuses, (Statuses{S::Authenticating, S::Unauthenticated}));
        QVERIFY(!auth.error());
        QVERIFY(f->server.requests().isEmpty());
        QVERIFY(f->console.contains("AutoLogin/Refresh: No stored credentials (phone & password) to refresh session."));
    }

    void autoLoginTokenAccepted() {
        secretsInPlay = {"stored-token-111", "pw-remembered"};
        f->storeSession("stored-token-111", "13800000000", QStringLiteral("pw-remembered"));
        f->server.on(f->path("/get_user_info.php"),
                     ScriptedResponse::ok(
                         QJsonObject{{"userInfo", QJsonObject{{"phonenum", "13800000000"}, {"enterprise", "新名"}}}}));
        auto& auth = f->provider();
        QString displayedFirst;
        // Keeps the first display name that listeners could see. Later signals do not overwrite
        // it, so it shows whether the stored record was published before the answer arrived.
        QObject::connect(&auth, &AuthProvider::changed, [&] {
            if (displayedFirst.isEmpty() && auth.userInfo())
                displayedFirst = auth.userInfo()->displayName();
        });
        run(auth.tryAutoLogin());
        // Listeners see the stored record before the service answers, then the fresh one.
        QCOMPARE(f->statuses, (Statuses{S::Authenticating, S::Authenticated, S::Authenticated}));
        QCOMPARE(displayedFirst, QStringLiteral("旧名"));
        QCOMPARE(auth.userInfo()->displayName(), QStringLiteral("新名"));
        QVERIFY(auth.isAuthenticated());
        // An accepted token needs one request. A second one would mean that the remembered
        // password was sent although the session was still good.
        QCOMPARE(f->server.requests().size(), 1);
        QCOMPARE(f->server.requests()[0].header("authorization"), QByteArray("Bearer stored-token-111"));
        // The fresh record replaces the stored one, so the next start shows the new name at once.
        QVERIFY(f->pref(AuthProvider::kUserInfo)->contains("新名"));
        QCOMPARE(f->secret(AuthProvider::kUserPassword), std::optional<QString>("pw-remembered"));
        const int fetched = f->console.lines.indexOf("FetchUserInfo: User info updated successfully.");
        // indexOf gives -1 for a missing line. Without this check the next comparison would then
        // look for the second line at index 0.
        QVERIFY(fetched >= 0);
        QCOMPARE(f->console.lines.indexOf("AutoLogin: Session token validated successfully."), fetched + 1);
    }

    void autoLoginTokenRejectedPasswordRemembered() {
        secretsInPlay = {"stale-token-222", "new-token-333", "pw-remembered"};
        f->storeSession("stale-token-222", "13800000000", QStringLiteral("pw-remembered"));
        f->server.on(f->path("/get_user_info.php"), ScriptedResponse::json("{}", 401));
        f->server.on(f->path("/refresh_session.php"),
                     ScriptedResponse::ok(AuthFixture::session("new-token-333", "13800000000", "绿源")));
        auto& auth = f->provider();
        run(auth.tryAutoLogin());
        // The stored session is published first, so Authenticated appears before the service
        // rejects the token. The renewal by password then adds the second pair.
        QCOMPARE(f->statuses, (Statuses{S::Authenticating, S::Authenticated, S::Authenticating, S::Authenticated}));
        QCOMPARE(auth.token(), std::optional<QString>("new-token-333"));
        QCOMPARE(f->secret(AuthProvider::kSessionToken), std::optional<QString>("new-token-333"));
        QCOMPARE(f->server.requestedPaths(),
                 (QStringList{f->path("/get_user_info.php"), f->path("/refresh_session.php")}));
        // The renewal signs in again with phone number and password; the rejected token is not
        // sent along.
        QCOMPARE(f->server.requests()[1].body,
                 QByteArray(R"({"phonenum":"13800000000","password":"pw-remembered","currentToken":null})"));
        QVERIFY(f->console.contains("FetchUserInfo: AuthException - Session likely invalid. Attempting refresh."));
        QVERIFY(f->console.contains("AutoLogin/Refresh: Session refreshed successfully via password."));
    }

    void autoLoginTokenRejectedAfterCodeSignIn() {
        f->storeSession("stale-token-222", "13800000000", std::nullopt);
        // The rejection comes as an error message here and not as a 401, and must still be
        // recognised as an invalid session.
        f->server.on(f->path("/get_user_info.php"), ScriptedResponse::error("授权已过期或无效"));
        auto& auth = f->provider();
        run(auth.tryAutoLogin());
        QCOMPARE(auth.status(), S::Unauthenticated);
        QVERIFY(!auth.error());
        // Just the token is dropped. The phone number and the user record stay, and no error is
        // set, so the user simply finds themselves signed out.
        QVERIFY(!f->secret(AuthProvider::kSessionToken));
        QCOMPARE(f->pref(AuthProvider::kUserPhonenum), std::optional<QString>("13800000000"));
        QVERIFY(f->pref(AuthProvider::kUserInfo).has_value());
        // With no password remembered there is nothing to renew the session with, so no second
        // request follows.
        QCOMPARE(f->server.requests().size(), 1);
    }

    void autoLoginServiceUnreachable() {
        secretsInPlay = {"stored-token-111", "pw-remembered"};
        f->storeSession("stored-token-111", "13800000000", QStringLiteral("pw-remembered"));
        Settings s = Settings::current();
        // Nothing listens on this port, so the connection fails. The settings are changed before
        // the provider is asked for, so its first request already goes there.
        s.accountBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(TestServer::closedPort());
        Settings::setCurrent(s);
        auto& auth = f->provider();
        run(auth.tryAutoLogin());
        // The status alone does not tell whether there is a session: it reads Authenticated here
        // while token and user record are gone. isAuthenticated is the one to ask, and it says no.
        QCOMPARE(auth.status(), S::Authenticated);
        QVERIFY(!auth.token());
        QVERIFY(!auth.userInfo());
        QVERIFY(!auth.isAuthenticated());
        QCOMPARE(auth.error(), std::optional<QString>("无法获取最新用户信息: 网络连接失败"));
        // A network failure says nothing about the credentials, so both secrets stay stored and a
        // later start can try them again.
        QCOMPARE(f->secret(AuthProvider::kSessionToken), std::optional<QString>("stored-token-111"));
        QCOMPARE(f->secret(AuthProvider::kUserPassword), std::optional<QString>("pw-remembered"));
        QVERIFY(f->console.contains("FetchUserInfo: ApiException: 网络连接失败"));
    }

    // A renewal during auto-login keeps the credentials unless the service rejects them.
    void autoLoginRenewalRefused_data() {
        QTest::addColumn<bool>("rejected"); // an authentication error rather than another refusal
        QTest::addColumn<QString>("error");
        QTest::newRow("refused otherwise") << false << "自动刷新会话失败";
        QTest::newRow("rejected 401") << true << "登录凭证已失效，请重新登录";
    }
    void autoLoginRenewalRefused() {
        QFETCH(bool, rejected);
        QFETCH(QString, error);
        secretsInPlay = {"pw-remembered"};
        // No token is stored, so auto-login skips the user info request and goes straight to the
        // renewal by password.
        f->setPref(AuthProvider::kUserPhonenum, "13800000000");
        f->setPref(AuthProvider::kUserInfo, R"({"phonenum":"13800000000"})");
        f->setSecret(AuthProvider::kUserPassword, "pw-remembered");
        f->server.on(f->path("/refresh_session.php"),
                     rejected ? ScriptedResponse::json("{}", 401) : ScriptedResponse::error("服务维护中"));
        auto& auth = f->provider();
        run(auth.tryAutoLogin());
        QCOMPARE(auth.status(), S::Unauthenticated);
        QCOMPARE(auth.error(), std::optional<QString>(error));
        // The password, phone number and user record share one fate: kept when the service refuses
        // for another reason, such as maintenance, and erased when it answers 401.
        QCOMPARE(f->secret(AuthProvider::kUserPassword).has_value(), !rejected);
        QCOMPARE(f->pref(AuthProvider::kUserPhonenum).has_value(), !rejected);
        QCOMPARE(f->pref(AuthProvider::kUserInfo).has_value(), !rejected);
        QVERIFY(!f->secret(AuthProvider::kSessionToken));
    }

    void passwordSignIn() {
        secretsInPlay = {"fresh-token-444", "my pass word"};
        f->server.on(f->path("/login.php"),
                     ScriptedResponse::ok(AuthFixture::session("fresh-token-444", "AUTHCODE", "绿源")));
        auto& auth = f->provider();
        // The password contains spaces and must reach the credential store unchanged, as checked
        // below.
        run(auth.login("AUTHCODE", "my pass word"));
        QCOMPARE(f->statuses, (Statuses{S::Authenticating, S::Authenticated}));
        QVERIFY(auth.isAuthenticated());
        QCOMPARE(auth.displayName(), QStringLiteral("绿源"));
        QCOMPARE(f->secret(AuthProvider::kSessionToken), std::optional<QString>("fresh-token-444"));
        QCOMPARE(f->secret(AuthProvider::kUserPassword), std::optional<QString>("my pass word"));
        QCOMPARE(f->pref(AuthProvider::kUserPhonenum), std::optional<QString>("AUTHCODE"));
        // Secrets live only in the credential store.
        QVERIFY(!f->pref(AuthProvider::kSessionToken));
        QVERIFY(!f->pref(AuthProvider::kUserPassword));
        // Looks at the raw file because the lookups above cover just two keys. A secret written
        // under a different key would be found here.
        QFile prefs(f->prefsPath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray raw = prefs.readAll();
        QVERIFY(!raw.contains("fresh-token-444"));
        QVERIFY(!raw.contains("my pass word"));
        // A successful password sign-in prints nothing, unlike a sign-in by code, which reports
        // success.
        QVERIFY(f->console.lines.isEmpty());
    }

    void signInFailures_data() {
        QTest::addColumn<bool>("withCode");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("password refused")
            << false << QByteArray(R"({"status":"error","message":"密码错误"})") << "密码错误";
        QTest::newRow("code refused") << true << QByteArray(R"({"status":"error","message":"验证码错误"})")
                                      << "验证码错误";
        // The service says ok, but the answer cannot be used. Such failures get a prefix naming
        // the flow, while a refusal by the service shows its message as it stands.
        QTest::newRow("password, no token in answer")
            << false << QByteArray(R"({"status":"ok","data":{"userInfo":{}}})")
            << "登录时发生意外错误: \"sessionToken\" is missing or not a String";
        QTest::newRow("code, null data") << true << QByteArray(R"({"status":"ok","data":null})")
                                         << "验证码登录时发生意外错误: The answer's data is not a JSON object";
    }
    void signInFailures() {
        QFETCH(bool, withCode);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        // An earlier password sign-in is remembered; a failed attempt drops only the token.
        secretsInPlay = {"old-token-555", "pw-remembered"};
        f->storeSession("old-token-555", "13800000000", QStringLiteral("pw-remembered"));
        f->server.on(f->path(withCode ? "/login_with_code.php" : "/login.php"), ScriptedResponse::json(answer));
        auto& auth = f->provider();
        run(withCode ? auth.loginWithCode("13900000000", "123456") : auth.login("13900000000", "x"));
        // A failed sign-in ends in Error, not in Unauthenticated as a failed auto-login does.
        QCOMPARE(f->statuses, (Statuses{S::Authenticating, S::Error}));
        QCOMPARE(auth.error(), std::optional<QString>(error));
        QVERIFY(!f->secret(AuthProvider::kSessionToken));
        QCOMPARE(f->secret(AuthProvider::kUserPassword), std::optional<QString>("pw-remembered"));
        // The attempt used 13900000000. The remembered number is still the earlier one, so it
        // keeps matching the remembered password.
        QCOMPARE(f->pref(AuthProvider::kUserPhonenum), std::optional<QString>("13800000000"));
        if (withCode)
            QVERIFY(f->console.anyContains("AuthProvider: "));
    }

    void codeSignInForgetsPassword() {
        secretsInPlay = {"code-token-666", "pw-remembered"};
        f->storeSession("old-token-555", "13800000000", QStringLiteral("pw-remembered"));
        // The enterprise in this answer is empty, so the display name expected below is the phone
        // number.
        f->server.on(f->path("/login_with_code.php"),
                     ScriptedResponse::ok(AuthFixture::session("code-token-666", "13900000000", "")));
        auto& auth = f->provider();
        run(auth.loginWithCode("13900000000", "123456"));
        QVERIFY(auth.isAuthenticated());
        QCOMPARE(auth.displayName(), QStringLiteral("13900000000"));
        // The remembered password belongs to 13800000000. Kept next to the new number, it would be
        // sent for the wrong account at the next renewal.
        QVERIFY(!f->secret(AuthProvider::kUserPassword));
        QCOMPARE(f->secret(AuthProvider::kSessionToken), std::optional<QString>("code-token-666"));
        QCOMPARE(f->pref(AuthProvider::kUserPhonenum), std::optional<QString>("13900000000"));
        QVERIFY(f->console.contains("AuthProvider: Login with code successful for 13900000000"));

        // A session obtained by code cannot be renewed silently: the user is signed out, the service told.
        QCOMPARE(velmora::waitFor(auth.triggerRefreshSession()), false);
        QCOMPARE(auth.status(), S::Unauthenticated);
        QCOMPARE(auth.error(), std::optional<QString>("无法刷新会话，请重新登录"));
        QCOMPARE(f->server.requestedPaths().last(), f->path("/logout.php"));
        // The header still carries the token, so the service has to be told before the token is
        // forgotten locally.
        QCOMPARE(f->server.requests().last().header("authorization"), QByteArray("Bearer code-token-666"));
        // A full sign-out erases the phone number too, while a failed sign-in leaves it in place.
        QVERIFY(!f->pref(AuthProvider::kUserPhonenum));
    }

    void codeAndRecoveryErrors_data() {
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<bool>("timeout");
        QTest::addColumn<QString>("message");
        QTest::newRow("code refused") << false << false << "请求过于频繁";
        QTest::newRow("code timed out") << false << true << "发送验证码时发生未知错误";
        QTest::newRow("recovery refused") << true << false << "请求过于频繁";
        QTest::newRow("recovery timed out") << true << true << "找回账号时发生未知错误";
    }
    void codeAndRecoveryErrors() {
        QFETCH(bool, recovery);
        QFETCH(bool, timeout);
        QFETCH(QString, message);
        // Shrinks the time limits so that a timeout takes a fraction of a second. At 0.01 the
        // delay of 600 ms below outlasts any limit shorter than 60 s.
        HttpClient::setTimeLimitScale(0.01);
        auto answer = ScriptedResponse::error("请求过于频繁");
        if (timeout)
            answer.delayMs = 600;
        f->server.on(f->path(recovery ? "/find_account_update.php" : "/send_verification_code.php"), answer);
        auto& auth = f->provider();
        // Stays empty if nothing is thrown, so a flow that swallows its error fails the comparison
        // below.
        QString caught;
        try {
            run(recovery ? auth.findAccountAndUpdate("AUTH", "139", "123456", "secret1")
                         : auth.sendVerificationCode("139"));
        } catch (const ApiException& e) {
            caught = e.message();
        }
        // A refusal passes on the service's message. A timeout gives a general text that depends
        // on the flow.
        QCOMPARE(caught, message);
        // Sending a code and recovering an account do not sign anyone in, so listeners see no
        // status change even when they fail.
        QVERIFY(f->statuses.isEmpty());
        QVERIFY(f->console.anyContains(recovery ? "AuthProvider: Error finding/updating account: "
                                                : "AuthProvider: Error sending verification code: "));
    }

    void codeAndRecoverySucceed() {
        // These two calls accept an answer whose data is null. A sign-in with the same answer
        // fails, see signInFailures.
        f->server.on(f->path("/send_verification_code.php"), ScriptedResponse::ok(QJsonValue()));
        f->server.on(f->path("/find_account_update.php"), ScriptedResponse::ok(QJsonValue()));
        auto& auth = f->provider();
        run(auth.sendVerificationCode("139"));
        run(auth.findAccountAndUpdate("AUTH", "139", "123456", "secret1 "));
        QVERIFY(f->statuses.isEmpty());
        QCOMPARE(f->server.requests().size(), 2);
        QVERIFY(!auth.isAuthenticated());
    }

    void triggerRefresh_data() {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("renewed") << true;
        QTest::newRow("network failure signs out") << false;
    }
    void triggerRefresh() {
        QFETCH(bool, succeeds);
        secretsInPlay = {"fresh-token-444", "renewed-token-777", "my pass word"};
        f->server.on(f->path("/login.php"),
                     ScriptedResponse::ok(AuthFixture::session("fresh-token-444", "138", "绿源")));
        auto refresh = ScriptedResponse::ok(AuthFixture::session("renewed-token-777", "138", "绿源"));
        // The connection is dropped instead of answered, so the renewal fails as a network error
        // and not as a refusal.
        refresh.drop = !succeeds;
        f->server.on(f->path("/refresh_session.php"), refresh);
        f->server.on(f->path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
        auto& auth = f->provider();
        // Signing in with a password comes first, because that password is what the renewal sends.
        run(auth.login("138", "my pass word"));
        // Forgets the statuses of the sign-in, so the sequences below belong to the renewal alone.
        f->statuses.clear();

        QCOMPARE(velmora::waitFor(auth.triggerRefreshSession()), succeeds);
        QVERIFY(f->console.contains("Attempting to trigger session refresh..."));
        if (succeeds) {
            QCOMPARE(f->statuses, (Statuses{S::Authenticating, S::Authenticated}));
            QCOMPARE(auth.token(), std::optional<QString>("renewed-token-777"));
            QCOMPARE(f->secret(AuthProvider::kSessionToken), std::optional<QString>("renewed-token-777"));
            QVERIFY(f->console.contains("Session refresh successful via trigger."));
        } else {
            // Unauthenticated is reported twice on this path, while a plain logout reports it
            // once, so listeners must cope with the repetition.
            QCOMPARE(f->statuses, (Statuses{S::Authenticating, S::Unauthenticated, S::Unauthenticated}));
            QCOMPARE(auth.error(), std::optional<QString>("无法刷新会话，请重新登录"));
            // A failed renewal by this call erases the secrets and the user's entries even after a
            // mere network error. The renewal during auto-login is milder and erases them when the
            // service rejects them.
            for (const QString& key : {AuthProvider::kSessionToken, AuthProvider::kUserPassword})
                QVERIFY(!f->secret(key));
            for (const QString& key : {AuthProvider::kUserInfo, AuthProvider::kUserPhonenum})
                QVERIFY(!f->pref(key));
            QVERIFY(f->console.anyContains("Session refresh failed via trigger: "));
        }
        // Request 0 is the sign-in, so index 1 is the renewal in both rows. The logout request, if
        // there is one, comes later.
        const RecordedRequest refreshRequest = f->server.requests()[1];
        QCOMPARE(refreshRequest.body,
                 QByteArray(R"({"phonenum":"138","password":"my pass word","currentToken":null})"));
    }

    void logoutAgainstUnreachableService() {
        f->storeSession("stored-token-111", "13800000000", QStringLiteral("pw-remembered"));
        f->server.on(f->path("/get_user_info.php"),
                     ScriptedResponse::ok(QJsonObject{{"userInfo", QJsonObject{{"phonenum", "13800000000"}}}}));
        auto& auth = f->provider();
        run(auth.tryAutoLogin());
        QVERIFY(auth.isAuthenticated());
        // Changed after the sign-in, so that the session is real and just the logout meets a
        // closed port.
        Settings s = Settings::current();
        s.accountBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(TestServer::closedPort());
        Settings::setCurrent(s);
        f->statuses.clear();
        run(auth.logout());
        // Signing out does not depend on the service: the status changes once and the local
        // entries are erased although the request failed.
        QCOMPARE(f->statuses, (Statuses{S::Unauthenticated}));
        QVERIFY(!auth.userInfo());
        for (const QString& key : {AuthProvider::kSessionToken, AuthProvider::kUserPassword})
            QVERIFY(!f->secret(key));
        for (const QString& key : {AuthProvider::kUserInfo, AuthProvider::kUserPhonenum})
            QVERIFY(!f->pref(key));
        // The failure is reported, but it does not stop the flow, which still prints its closing
        // line.
        QVERIFY(f->console.anyContains("Error during server logout: "));
        QVERIFY(f->console.contains("User logged out."));
    }

    // Secrets left in the preference store by an older version move to the credential store at start-up.
    void secretsMoveOutOfPreferences() {
        secretsInPlay = {"plain-token-888", "plain-pw-999"};
        f->setPref(AuthProvider::kSessionToken, "plain-token-888");
        f->setPref(AuthProvider::kUserPassword, "plain-pw-999");
        f->setPref(AuthProvider::kUserPhonenum, "138");
        // The user record in this answer has no members at all. That is enough for the token to
        // count as accepted.
        f->server.on(f->path("/get_user_info.php"), ScriptedResponse::ok(QJsonObject{{"userInfo", QJsonObject{}}}));
        auto& auth = f->provider();
        run(auth.tryAutoLogin());
        // Copying would not do: the plain text has to be gone from the preferences once the
        // credential store holds it.
        QVERIFY(!f->pref(AuthProvider::kSessionToken));
        QVERIFY(!f->pref(AuthProvider::kUserPassword));
        QCOMPARE(f->secret(AuthProvider::kSessionToken), std::optional<QString>("plain-token-888"));
        QCOMPARE(f->secret(AuthProvider::kUserPassword), std::optional<QString>("plain-pw-999"));
        // The moved token is used in the same start. value(0) gives an empty request if none was
        // made, so the comparison fails instead of reading past the end of the list.
        QCOMPARE(f->server.requests().value(0).header("authorization"), QByteArray("Bearer plain-token-888"));
    }
};

// No display is needed, but the application object is: the sockets and the awaited tasks depend on
// its event handling.
QTEST_GUILESS_MAIN(TestAuthProvider)
#include "tst_auth_provider.moc"
