/*
 * Turns domain calls into the app's JSON answers and registers handlers on the HTTP server. A
 * request to a route added through Routes passes guarded, then the UTF-8 check of its query, then,
 * on signed-in routes, signedIn, and only then the handler. The handler reads its input with the
 * helpers here, which throw ServiceError on bad input, and guarded turns what is thrown into an
 * error envelope. Handlers report through the shared Response: besides the answer, it carries the
 * outcome and account that the request log prints.
 */
#include "http/api.h"

#include "accounts/accounts.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmora::server::api {

void sendJson(Response& res, const json& body, int status) {
    res.status = status;
    // dump() throws a json::exception when a string is not valid UTF-8; under guarded that
    // replaces the answer with an error envelope.
    res.setBody(body.dump(), kJsonType);
}

void sendOk(Response& res, const json& data) {
    sendJson(res, {{"status", "ok"}, {"data", data}});
}

void sendError(Response& res, const std::string& message, int errorCode, int status) {
    json body = {{"status", "error"}, {"message", message}};
    // Zero means no code, and the field is then left out of the envelope.
    if (errorCode)
        body["errorCode"] = errorCode;
    sendJson(res, body, status);
    // The log prints "ok" for an empty outcome, so a refusal sent with status 200 shows up only
    // through this.
    res.outcome = "refused: " + message;
}

std::string bearerToken(const Request& req) {
    const std::string header = req.header("authorization");
    const std::string prefix = "Bearer ";
    // The prefix must stand at the very start, in this exact case; any other header, or none,
    // gives an empty token.
    return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
}

json readObject(const Request& req) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // check refuses together with arrays and bare values.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw ServiceError("请求格式错误");
    return body;
}

std::string requireText(const json& body, const char* key) {
    const auto it = body.find(key);
    // An explicit null counts as missing, while an empty string passes and is left to the caller
    // to judge.
    if (it == body.end() || it->is_null())
        throw ServiceError(std::string("缺少参数: ") + key);
    if (!it->is_string())
        throw ServiceError(std::string("参数类型错误: ") + key);
    return it->get<std::string>();
}

std::optional<std::string> optionalText(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ServiceError(std::string("参数类型错误: ") + key);
    return it->get<std::string>();
}

int64_t parseId(const std::string& text) {
    // Eighteen digits reach at most 999999999999999999, below the int64_t maximum of about
    // 9.22e18, so stoll cannot overflow. The digit test also refuses signs and spaces; "007" gives
    // 7.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw ServiceError("文件编号无效");
    return std::stoll(text);
}

std::string logName(const std::string& phone) {
    return isPhone(phone) ? phone : std::string();
}

bool acceptsGzip(const Request& req) {
    std::string accepted = req.header("accept-encoding");
    std::transform(accepted.begin(), accepted.end(), accepted.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const size_t at = accepted.find("gzip");
    if (at == std::string::npos)
        return false;
    // "gzip;q=0" declines it.
    const size_t end = accepted.find(',', at);
    // Cut at the comma, so that another coding's weight is not read as gzip's: "gzip, br;q=0"
    // leaves "gzip", which has no weight and is accepted, while "gzip;q=0.5, br" yields 0.5.
    const std::string item = accepted.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t q = item.find("q=");
    return q == std::string::npos || std::strtod(item.c_str() + q + 2, nullptr) > 0;
}

std::string contentTypeFor(const std::string& name) {
    // The extension keeps its dot, as the table's keys do: "A.PDF" becomes ".pdf". A name without
    // one falls through to the generic binary type.
    std::string ext = fs::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const std::map<std::string, std::string> types{
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".webp", "image/webp"},
        {".txt", "text/plain; charset=utf-8"},
        {".doc", "application/msword"},
        {".xls", "application/vnd.ms-excel"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".zip", "application/zip"}};
    const auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string percentEncode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            out += '%';
            // High four bits first, then the low four: byte 0xE8 becomes "%E8". The loop's
            // unsigned char keeps bytes above 0x7F from giving a negative index.
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string contentDisposition(const std::string& name, bool inlineView) {
    std::string ascii;
    for (unsigned char c : name)
        ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? char(c) : '_';
    return std::string(inlineView ? "inline" : "attachment") + "; filename=\"" + ascii + "\"; filename*=UTF-8''" +
           percentEncode(name);
}

bool serveFile(Response& res, const std::string& path, const std::string& contentType) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // Opening a directory read-only succeeds, hence the regular-file test. Checking the open
    // descriptor, not the path, ties the type and size to the very file that is sent.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The descriptor now belongs to the response, and the server closes it; the caller must not.
    res.file = fd;
    res.fileSize = uint64_t(info.st_size);
    res.contentType = contentType;
    return true;
}

void guarded(Response& res, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ServiceError& e) {
        // The code goes into the envelope only: a ServiceError with 401 still leaves as HTTP 200.
        sendError(res, e.what(), e.errorCode);
    } catch (const json::exception&) {
        sendError(res, "请求格式错误");
    } catch (const std::exception& e) {
        std::cerr << "internal error: " << e.what() << std::endl;
        sendError(res, "服务器内部错误");
    }
}

namespace {

// Query fields that are not UTF-8 (a "%FF" in a device id, say) are refused before any store sees them, so every
// store answers them alike.
void requireUtf8Query(const Request& req) {
    for (const auto& [key, value] : req.query)
        if (!http::validUtf8(key) || !http::validUtf8(value))
            throw ServiceError("请求参数不是有效的 UTF-8 文本");
}

} // namespace

void Routes::postJson(const std::string& path, Handler fn) {
    http::Route route("POST", path, kMaxJsonBody, [fn = std::move(fn)](Request& req, Response& res) {
        guarded(res, [&] {
            // Inside guarded, so that a refused query is answered with an envelope too.
            requireUtf8Query(req);
            fn(req, res);
        });
    });
    route.tooLargeStatus = 200; // an error envelope, as for every other refusal of these calls
    m_server.add(std::move(route));
}

void Routes::get(const std::string& path, Handler fn) {
    m_server.get(path, [fn = std::move(fn)](Request& req, Response& res) {
        guarded(res, [&] {
            requireUtf8Query(req);
            fn(req, res);
        });
    });
}

void Routes::postJsonSignedIn(const std::string& path, CallerHandler fn) {
    // Captures the Accounts reference rather than this, so the handler may outlive the Routes
    // object, but not the Accounts. A failed sign-in throws before fn runs and is caught by the
    // guard postJson adds.
    postJson(path, [&accounts = m_accounts, fn = std::move(fn)](const Request& req, Response& res) {
        fn(signedIn(accounts, req, res), req, res);
    });
}

void Routes::getSignedIn(const std::string& path, CallerHandler fn) {
    get(path, [&accounts = m_accounts, fn = std::move(fn)](const Request& req, Response& res) {
        fn(signedIn(accounts, req, res), req, res);
    });
}

Caller signedIn(Accounts& accounts, const Request& req, Response& res, const std::optional<std::string>& token) {
    // A token that is given but empty still takes the place of the header. If authenticate throws,
    // no account is set for the log.
    Caller caller = accounts.authenticate(token ? *token : bearerToken(req));
    res.account = caller.phone;
    return caller;
}

} // namespace velmora::server::api
