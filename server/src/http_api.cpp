/*
 * Connects HTTP endpoints to the Store: a handler takes its arguments from the request, calls the
 * store and fills the Response. Handlers run under guarded can refuse simply by throwing
 * ServiceError, which becomes the error envelope; the product and update endpoints bypass it and
 * write their own answer layout. An upload takes a second path: the caller is checked first, then
 * the body passes through a multipart reader into a temporary file, which is handed to the store
 * at the end. Handlers keep a reference to the store, so it must outlive the server, and they run
 * on the connections' threads, several at once.
 */
#include "http_api.h"

#include "multipart.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmora::server {

namespace {

using http::Request;
using http::Response;

const std::string kAccount = "/service_app_3/api";
const std::string kProducts = "/harvane/product_api";
constexpr size_t kMaxJsonBody = 64 * 1024;
constexpr size_t kMaxIngestBody = 8 * 1024 * 1024;
// The extra megabyte lets a file of exactly kMaxUploadBytes through together with its boundaries,
// part headers and text fields. UploadSink holds the file itself to the smaller limit.
constexpr size_t kMaxUploadBody = size_t(kMaxUploadBytes) + 1024 * 1024; // the file and the form around it
// Applies to each text field of an upload separately, not to their sum.
constexpr size_t kMaxFieldBytes = 1024;
const char* kJsonType = "application/json; charset=utf-8";

// dump() throws a json::exception when a string is not valid UTF-8. Under guarded that turns into
// a refusal, whose own sendJson call sets status and body again.
void sendJson(Response& res, const json& body, int status = 200) {
    res.status = status;
    res.setBody(body.dump(), kJsonType);
}

void sendOk(Response& res, const json& data) {
    sendJson(res, {{"status", "ok"}, {"data", data}});
}

// Refusals go out as an error envelope with HTTP 200, as the client reads them; the log line names them.
void sendError(Response& res, const std::string& message, int errorCode = 0, int status = 200) {
    json body = {{"status", "error"}, {"message", message}};
    // Zero means no code: the field is then left out instead of being sent as 0.
    if (errorCode)
        body["errorCode"] = errorCode;
    sendJson(res, body, status);
    res.outcome = "refused: " + message;
}

std::string bearerToken(const Request& req) {
    const std::string header = req.header("authorization");
    const std::string prefix = "Bearer ";
    // rfind with position 0 only tests the start, so this is a prefix check: "Bearer abc" gives
    // "abc". The scheme is compared with its case, and any other header gives an empty string.
    return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
}

// A JSON object request body; every refusal names what is wrong.
json readObject(const Request& req) {
    // The false turns parse exceptions off: malformed text comes back as a discarded value, which
    // the next test refuses together with valid JSON that is not an object, such as [1].
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw ServiceError("请求格式错误");
    return body;
}

// Null counts as missing, and nothing is converted: {"code": 123456} is refused as the wrong type.
// An empty string passes, so judging the content is left to the store.
std::string requireText(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        throw ServiceError(std::string("缺少参数: ") + key);
    if (!it->is_string())
        throw ServiceError(std::string("参数类型错误: ") + key);
    return it->get<std::string>();
}

// Missing and null both give nullopt, while "" comes back as a present, empty value. A wrong type
// is still a refusal, not treated as absent.
std::optional<std::string> optionalText(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ServiceError(std::string("参数类型错误: ") + key);
    return it->get<std::string>();
}

int64_t parseId(const std::string& text) {
    // Eighteen digits at most keeps stoll in range: 999999999999999999 is below the int64 maximum
    // of 9223372036854775807. Requiring digits throughout also rules out signs, spaces and tails
    // such as "12a", which stoll alone would accept.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw ServiceError("文件编号无效");
    return std::stoll(text);
}

// Runs a handler and turns its refusals into error envelopes; nothing else escapes as a crash, and what went
// wrong inside stays in the server's log.
template <typename Fn> void guarded(Response& res, Fn&& fn) {
    // The order of the catches matters: json::exception derives from std::exception, so after the
    // general catch it would never be reached and a malformed request would be reported as an
    // internal error.
    try {
        fn();
    } catch (const ServiceError& e) {
        sendError(res, e.what(), e.errorCode);
    } catch (const json::exception&) {
        sendError(res, "请求格式错误");
    } catch (const std::exception& e) {
        std::cerr << "internal error: " << e.what() << std::endl;
        sendError(res, "服务器内部错误");
    }
}

// What a request names as its account, for the log: a phone number, or nothing. Whatever else was typed there (an
// authorization code in the wrong field, say) may be a secret.
std::string logName(const std::string& phone) {
    return isPhone(phone) ? phone : std::string();
}

// Only the literal name counts: without a header, or with just "*", the answer is false and the
// plain form is sent.
bool acceptsGzip(const Request& req) {
    std::string accepted = req.header("accept-encoding");
    std::transform(accepted.begin(), accepted.end(), accepted.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const size_t at = accepted.find("gzip");
    if (at == std::string::npos)
        return false;
    // "gzip;q=0" declines it.
    const size_t end = accepted.find(',', at);
    // Cuts out the gzip entry alone, so that another coding's weight is not read as its own:
    // "gzip;q=0.5, br;q=0" leaves "gzip;q=0.5", and 0.5 is above 0. An entry without a weight is
    // accepted.
    const std::string item = accepted.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t q = item.find("q=");
    return q == std::string::npos || std::strtod(item.c_str() + q + 2, nullptr) > 0;
}

// The signed-in caller, also named in the request log.
Caller signedIn(Store& store, const Request& req, Response& res) {
    // A refusal leaves here as an exception, so the account is set for the log only once the token
    // has been accepted.
    Caller caller = store.authenticate(bearerToken(req));
    res.account = caller.phone;
    return caller;
}

std::string contentTypeFor(const std::string& name) {
    // Lower case first, because the table's keys are: "SCAN.PDF" looks up ".pdf". A name with no
    // extension or an unlisted one falls back to application/octet-stream.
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

// Works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". The loop variable
// must stay unsigned, or bytes from 0x80 up would index digits with a negative number.
std::string percentEncode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Sends the name twice: a plain ASCII form for clients that know only filename, and the exact one
// in filename*. "é.pdf" gives "__.pdf", one underscore per byte, and "%C3%A9.pdf". Replacing
// quotes, backslashes and control characters keeps the name from ending the quoted string or the
// header line.
std::string contentDisposition(const std::string& name) {
    std::string ascii;
    for (unsigned char c : name)
        ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? char(c) : '_';
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percentEncode(name);
}

// Opens the file before answering: a file missing on disk is a refusal, not a 200 that breaks off.
bool serveFile(Response& res, const std::string& path, const std::string& contentType) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // fstat looks at the opened descriptor, so type and size belong to the very file that will be
    // sent, even if the path is replaced meanwhile. Directories and devices are turned down. On
    // failure the response is left untouched for the caller to fill.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // From here the descriptor belongs to the response, and the server closes it after sending.
    res.file = fd;
    res.fileSize = uint64_t(info.st_size);
    res.contentType = contentType;
    return true;
}

// The multipart upload, read part by part as it arrives: the file goes to a temporary file, counted, and the
// text fields are held to a small size.
class UploadSink : public http::BodySink {
  public:
    // The reader's callbacks hold this, so the object must stay where it was built. They also use
    // members declared after m_reader, which is fine only because the reader calls them when fed,
    // not while being built. The temporary name is chosen here, but the file is created only when
    // a file part begins.
    UploadSink(Store& store, Caller caller, const std::string& boundary)
        : m_store(store), m_caller(std::move(caller)),
          m_tempPath((fs::path(store.dataDir()) / "tmp" / ("upload-" + randomToken(12))).string()),
          m_reader(
              boundary, [this](const MultipartReader::Part& part) { return startPart(part); },
              [this](const char* data, size_t size) { return partData(data, size); }) {}
    // Removes the temporary file also when the upload is dropped without finish() being called.
    // After finish() it does nothing.
    ~UploadSink() override { discard(); }

    bool write(const char* data, size_t size) override { return m_reader.feed(data, size); }

    void finish(bool complete, Response& res) override {
        // Must come before the checks below: flushing and closing can still fail, and they report
        // it through m_writeFailed.
        closeFile();
        guarded(res, [&] {
            // Specific causes come before the general one. Stopping at the size limit also leaves
            // the body incomplete, so testing completeness first would report an oversized file as
            // merely unfinished.
            if (m_tooLarge)
                throw ServiceError("文件过大，最大允许 50MB");
            if (m_writeFailed)
                throw ServiceError(m_noSpace ? "服务器存储空间不足，文件未保存" : "服务器无法保存文件");
            if (m_nameTooLong)
                throw ServiceError("文件名过长");
            if (!complete || !m_reader.finished())
                throw ServiceError(m_sawFile ? "上传未完成" : "上传格式错误");
            if (!m_sawFile)
                throw ServiceError("缺少文件");
            if (!m_fields.count("category"))
                throw ServiceError("缺少参数: category");
            const std::string path = m_tempPath;
            // An empty path makes the discard() below do nothing. Were it still set, discard()
            // would remove the file by its old name after the store had taken charge of it.
            m_tempPath.clear(); // from here the store moves or removes it
            // Fields that were not sent, such as folder or rename, are created here as empty
            // strings by operator[]; only category was required above.
            sendOk(res, m_store.addFile(m_caller, m_fields["category"], m_fields["folder"], m_fileName,
                                        m_fields["rename"], path, m_size));
        });
        discard();
    }

  private:
    bool startPart(const MultipartReader::Part& part) {
        m_current = part.name;
        // A field enters m_fields when its data arrives, so this allows eight distinct stored
        // fields and refuses a name that already has a value. Fields may come before or after the
        // file.
        if (part.name != "file")
            return m_fields.size() < 8 && !m_fields.count(part.name);
        // One file per upload: a second file part would otherwise overwrite the name and
        // descriptor of the first.
        if (m_sawFile)
            return false;
        m_sawFile = true;
        m_fileName = part.filename;
        if (m_fileName.size() > 1024) {
            m_nameTooLong = true;
            return false;
        }
        // O_EXCL makes the open fail if the name already exists, rather than write into another
        // upload's file. Mode 0600 keeps the file to the server's own user.
        m_file = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return m_file >= 0 || failed(errno);
    }

    bool partData(const char* data, size_t size) {
        if (m_current == "file") {
            // Counted before writing, so the piece that crosses the limit never reaches the disk.
            // A file of exactly kMaxUploadBytes is accepted.
            m_size += int64_t(size);
            if (m_size > kMaxUploadBytes) {
                m_tooLarge = true;
                return false;
            }
            // write() may take only part of the data: if 5000 of 8000 bytes go out, the next turn
            // writes the remaining 3000. An interrupted call is repeated, and one that writes
            // nothing counts as a full disk.
            while (size > 0) {
                const ssize_t written = ::write(m_file, data, size);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    return failed(written < 0 ? errno : ENOSPC);
                data += written;
                size -= size_t(written);
            }
            return true;
        }
        std::string& value = m_fields[m_current];
        // A value may arrive in several pieces, so the limit is tested against the sum: 1000 bytes
        // held plus 25 new ones is over 1024 and refused.
        if (value.size() + size > kMaxFieldBytes)
            return false;
        value.append(data, size);
        return true;
    }

    // Returns false every time, so that a callback can record the error and refuse in one
    // expression. An exhausted quota is reported like a full disk.
    bool failed(int error) {
        m_writeFailed = true;
        m_noSpace = error == ENOSPC || error == EDQUOT;
        return false;
    }

    // The bytes are on disk before the upload is reported stored: a full disk that shows only at the flush is a
    // failure too.
    void closeFile() {
        if (m_file < 0)
            return;
        // Skipped after an earlier failure, so the first error keeps deciding which message the
        // client gets.
        if (!m_writeFailed && ::fsync(m_file) != 0)
            failed(errno);
        // close() stands first in the condition so that it runs even after a failed write; the
        // other way round, the descriptor would leak.
        if (::close(m_file) != 0 && !m_writeFailed)
            failed(errno);
        m_file = -1;
    }

    void discard() {
        // Safe to repeat: closing resets m_file to -1 and removal empties the path, so finish()
        // and the destructor can both call this.
        closeFile();
        if (m_tempPath.empty())
            return;
        std::error_code ignored;
        fs::remove(m_tempPath, ignored);
        m_tempPath.clear();
    }

    Store& m_store;
    Caller m_caller;
    std::string m_tempPath;
    MultipartReader m_reader;
    std::map<std::string, std::string> m_fields;
    std::string m_current;
    std::string m_fileName;
    int m_file = -1;
    int64_t m_size = 0;
    bool m_tooLarge = false;
    bool m_sawFile = false;
    bool m_writeFailed = false;
    bool m_noSpace = false;
    bool m_nameTooLong = false;
};

// Runs before the body is read, so a caller with no valid session never gets a temporary file. On
// a refusal guarded has filled res and the returned sink is null.
std::unique_ptr<http::BodySink> startUpload(Store& store, Request& req, Response& res) {
    std::unique_ptr<http::BodySink> sink;
    guarded(res, [&] {
        Caller caller = signedIn(store, req, res);
        const auto boundary = MultipartReader::boundaryOf(req.header("content-type"));
        if (!boundary)
            throw ServiceError("请以 multipart/form-data 上传");
        sink = std::make_unique<UploadSink>(store, std::move(caller), *boundary);
    });
    return sink;
}

} // namespace

void registerRoutes(http::Server& server, Store& store) {
    // A JSON endpoint: its body (at most 64 KB, chunked or not) parsed by the handler.
    auto postJson = [&](const std::string& path, std::function<void(const Request&, Response&)> fn) {
        http::Route route("POST", path, kMaxJsonBody,
                          [fn = std::move(fn)](Request& req, Response& res) { guarded(res, [&] { fn(req, res); }); });
        route.tooLargeStatus = 200; // an error envelope, as for every other refusal of these calls
        server.add(std::move(route));
    };
    auto getGuarded = [&](const std::string& path, std::function<void(const Request&, Response&)> fn) {
        server.get(path, [fn = std::move(fn)](Request& req, Response& res) { guarded(res, [&] { fn(req, res); }); });
    };

    // Accounts and sessions.
    postJson(kAccount + "/login.php", [&](const Request& req, Response& res) {
        const json body = readObject(req);
        const json session = store.login(requireText(body, "phonenum"), requireText(body, "password"), req.address);
        // Taken from the session rather than from what was typed, so a refused login is logged
        // without an account. The store's session must contain userInfo.phonenum as text.
        res.account = session["userInfo"]["phonenum"].get<std::string>();
        sendOk(res, session);
    });
    postJson(kAccount + "/login_with_code.php", [&](const Request& req, Response& res) {
        const json body = readObject(req);
        const std::string phone = requireText(body, "phonenum");
        // Set before the store is called, so that a refused attempt is logged with its phone
        // number too.
        res.account = logName(phone);
        sendOk(res, store.loginWithCode(phone, requireText(body, "code"), req.address));
    });
    postJson(kAccount + "/send_verification_code.php", [&](const Request& req, Response& res) {
        const std::string phone = requireText(readObject(req), "phonenum");
        res.account = logName(phone);
        store.sendCode(phone, req.address);
        sendOk(res, nullptr);
    });
    postJson(kAccount + "/find_account_update.php", [&](const Request& req, Response& res) {
        const json body = readObject(req);
        const std::string phone = requireText(body, "newPhone");
        res.account = logName(phone);
        store.findAccountAndUpdate(requireText(body, "authorizationCode"), phone, requireText(body, "code"),
                                   requireText(body, "newPassword"), req.address);
        sendOk(res, nullptr);
    });
    postJson(kAccount + "/refresh_session.php", [&](const Request& req, Response& res) {
        const json body = readObject(req);
        const json session = store.refreshSession(requireText(body, "phonenum"), requireText(body, "password"),
                                                  optionalText(body, "currentToken"), req.address);
        res.account = session["userInfo"]["phonenum"].get<std::string>();
        sendOk(res, session);
    });
    getGuarded(kAccount + "/get_user_info.php", [&](const Request& req, Response& res) {
        sendOk(res, {{"userInfo", store.userInfo(signedIn(store, req, res))}});
    });
    postJson(kAccount + "/logout.php", [&](const Request& req, Response& res) {
        // Called for its effects: an invalid token is refused before logout, and the caller's name
        // reaches the log.
        signedIn(store, req, res);
        store.logout(bearerToken(req));
        sendOk(res, nullptr);
    });

    // Archive.
    getGuarded(kAccount + "/list_files.php", [&](const Request& req, Response& res) {
        const Caller caller = signedIn(store, req, res);
        if (!req.hasParam("category"))
            throw ServiceError("缺少参数: category");
        // Large listings shrink about tenfold; every HTTP client of the app asks for gzip.
        const bool gzip = acceptsGzip(req);
        // The store returns the finished body, already compressed when gzip is true, so the same
        // flag must decide the Content-Encoding header below.
        res.body = store.listFiles(caller, req.param("category"), req.param("folder"), gzip);
        res.contentType = kJsonType;
        // Sent with the plain form too: a cache must keep the two forms apart, or it could give
        // compressed bytes to a client that did not ask for them.
        res.headers.emplace_back("Vary", "Accept-Encoding");
        if (gzip)
            res.headers.emplace_back("Content-Encoding", "gzip");
    });
    postJson(kAccount + "/move_file.php", [&](const Request& req, Response& res) {
        const Caller caller = signedIn(store, req, res);
        const json body = readObject(req);
        const auto id = body.find("fileId");
        // Only a JSON integer passes: 12 is accepted, while "12" and 12.0 are refused.
        if (id == body.end() || !id->is_number_integer())
            throw ServiceError("参数类型错误: fileId");
        store.moveFile(caller, id->get<int64_t>(), optionalText(body, "targetFolder"));
        sendOk(res, nullptr);
    });
    http::Route upload("POST", kAccount + "/upload_file.php", kMaxUploadBody);
    // With a sink set, the body is streamed to it, so this route has no handler. The signed-in
    // check happens in startUpload.
    upload.sink = [&](Request& req, Response& res) { return startUpload(store, req, res); };
    upload.tooLarge = "文件过大，最大允许 50MB";
    server.add(std::move(upload));
    getGuarded(kAccount + "/download_file.php", [&](const Request& req, Response& res) {
        // A token in the query wins over the header, even when both are present.
        const std::string token = req.hasParam("token") ? req.param("token") : bearerToken(req);
        Caller caller;
        try {
            caller = store.authenticate(token);
        } catch (const ServiceError& e) {
            // Downloads answer with real HTTP statuses, unlike the JSON calls. The refusals are
            // therefore caught here, before guarded could turn them into a 200; a malformed id
            // ends as a 404 in the same way.
            sendError(res, e.what(), 401, 401);
            return;
        }
        res.account = caller.phone;
        StoredFile file;
        try {
            file = store.fileForDownload(caller, parseId(req.param("id")));
        } catch (const ServiceError& e) {
            sendError(res, e.what(), 0, 404);
            return;
        }
        if (!serveFile(res, file.path, contentTypeFor(file.name))) {
            std::cerr << "file " << file.id << " is listed but missing on disk" << std::endl;
            sendError(res, "文件不存在", 0, 404);
            return;
        }
        res.headers.emplace_back("Content-Disposition", contentDisposition(file.name));
    });

    // Devices.
    getGuarded(kAccount + "/get_ai_devices.php",
               [&](const Request& req, Response& res) { sendOk(res, store.devices(signedIn(store, req, res))); });
    getGuarded(kAccount + "/get_ai_device_details.php", [&](const Request& req, Response& res) {
        const Caller caller = signedIn(store, req, res);
        if (!req.hasParam("machine_id") || !req.hasParam("sensor_id"))
            throw ServiceError("缺少参数: machine_id, sensor_id");
        sendOk(res, store.deviceDetails(caller, req.param("machine_id"), req.param("sensor_id")));
    });
    // The token is checked from the headers, before any of the (up to 8 MB) body is read.
    http::Route ingest("POST", kAccount + "/ingest_readings.php", kMaxIngestBody, [&](Request& req, Response& res) {
        guarded(res, [&] {
            // Looked up again because admit returns only yes or no and the import needs the
            // enterprise's number. A token that has become invalid in between is refused here with
            // errorCode 401 in an HTTP 200 envelope, whereas admit answers with HTTP 401.
            const std::optional<int64_t> enterprise = store.ingestEnterprise(req.header("x-ingest-token"));
            if (!enterprise)
                throw ServiceError("采集令牌无效", 401);
            sendOk(res, {{"count", store.ingestCsv(req.body, enterprise)}});
        });
    });
    ingest.admit = [&](Request& req, Response& res) {
        const std::optional<int64_t> enterprise = store.ingestEnterprise(req.header("x-ingest-token"));
        if (!enterprise) {
            sendError(res, "采集令牌无效", 401, 401);
            return false;
        }
        res.account = "enterprise#" + std::to_string(*enterprise);
        return true;
    };
    server.add(std::move(ingest));

    // Update service: plain text.
    server.get("/updateinfo.php", [&](Request&, Response& res) {
        res.setBody(store.updateValue("update_version_code"), "text/plain; charset=utf-8");
    });
    server.get("/updateinfotext.php", [&](Request&, Response& res) {
        res.setBody(store.updateValue("update_text"), "text/plain; charset=utf-8");
    });

    // Product service: its own answer layout, no envelope, no token.
    server.post(kProducts + "/get_products.php", kMaxJsonBody, [&](Request&, Response& res) {
        // Has its own catch because guarded would answer with the status and message envelope,
        // which is not this service's layout.
        try {
            sendJson(res, store.products());
        } catch (const std::exception&) {
            sendJson(res, {{"success", false}, {"error", "获取产品列表失败"}}, 500);
        }
    });
    server.get(kProducts + "/get_image.php", [&](Request& req, Response& res) {
        const std::string path = store.imagePath(req.param("filename"));
        // An empty path means the store has no picture for that name; it gets the same 404 as a
        // file that cannot be opened. The caching header is added only after this, so the 404 does
        // not carry it.
        if (path.empty() || !serveFile(res, path, contentTypeFor(path))) {
            sendJson(res, {{"success", false}, {"error", "图片不存在"}}, 404);
            return;
        }
        // Product pictures change rarely: clients may keep them for a day.
        res.headers.emplace_back("Cache-Control", "public, max-age=86400");
    });

    // Requests are logged by path only: query strings can carry a session token.
    server.setLogger([](const std::string& line) { std::cout << line << std::endl; });
}

} // namespace velmora::server
