#pragma once

#include "common/service.h"
#include "http/server.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora::server {

class Accounts;

// The thin layer between the HTTP server and the domains: the app's answer envelopes, request reading, and routes
// that check the caller's session in one place.
namespace api {

using http::Request;
using http::Response;

inline const std::string kAccountPath = "/service_app_3/api";
inline constexpr size_t kMaxJsonBody = 64 * 1024;
inline const char* kJsonType = "application/json; charset=utf-8";

void sendJson(Response& res, const json& body, int status = 200);
void sendOk(Response& res, const json& data); // {"status":"ok","data":…}
// Refusals go out as an error envelope with HTTP 200, as the client reads them; the log line names them.
void sendError(Response& res, const std::string& message, int errorCode = 0, int status = 200);

std::string bearerToken(const Request& req);
json readObject(const Request& req); // a JSON object body, or ServiceError("请求格式错误")
std::string requireText(const json& body, const char* key);
std::optional<std::string> optionalText(const json& body, const char* key);
int64_t parseId(const std::string& text); // a decimal file id, or ServiceError("文件编号无效")
// What a request names as its account, for the log: a phone number, or nothing. Whatever else was typed there (an
// authorization code in the wrong field, say) may be a secret.
std::string logName(const std::string& phone);
bool acceptsGzip(const Request& req);

std::string contentTypeFor(const std::string& name);
std::string percentEncode(const std::string& text); // every byte but A-Z a-z 0-9 - _ . ~
// "attachment" (or "inline") with the name both as ASCII and as UTF-8.
std::string contentDisposition(const std::string& name, bool inlineView = false);
// Opens the file before answering: a file missing on disk is a refusal, not a 200 that breaks off.
bool serveFile(Response& res, const std::string& path, const std::string& contentType);

// Runs a handler and turns its refusals into error envelopes; nothing else escapes as a crash, and what went
// wrong inside stays in the server's log.
void guarded(Response& res, const std::function<void()>& fn);

using Handler = std::function<void(const Request&, Response&)>;
using CallerHandler = std::function<void(const Caller&, const Request&, Response&)>;

// The caller of a request with a bearer token (or `token` when given), who is named in the request log; throws
// ServiceError(kSessionInvalid, 401).
Caller signedIn(Accounts& accounts, const Request& req, Response& res,
                const std::optional<std::string>& token = std::nullopt);

// Registers the app's routes on the server. The handlers it makes keep no reference to it.
class Routes {
  public:
    Routes(http::Server& server, Accounts& accounts) : m_server(server), m_accounts(accounts) {}

    http::Server& server() { return m_server; }
    Accounts& accounts() { return m_accounts; }

    // A JSON endpoint: its body (at most 64 KB, chunked or not) parsed by the handler; refusals as envelopes.
    void postJson(const std::string& path, Handler fn);
    void get(const std::string& path, Handler fn);
    // The same, for a signed-in caller only (the bearer token's session), who is named in the request log.
    void postJsonSignedIn(const std::string& path, CallerHandler fn);
    void getSignedIn(const std::string& path, CallerHandler fn);

  private:
    http::Server& m_server;
    Accounts& m_accounts;
};

} // namespace api
} // namespace velmora::server
