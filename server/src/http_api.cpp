#include "http_api.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace velmora::server {

namespace {

const std::string kAccount = "/service_app_3/api";
const std::string kProducts = "/harvane/product_api";
constexpr size_t kMaxJsonBody = 64 * 1024;

void sendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void sendOk(httplib::Response& res, const json& data) {
    sendJson(res, {{"status", "ok"}, {"data", data}});
}

void sendOkText(httplib::Response& res, const std::string& dataJson) {
    res.set_content("{\"status\":\"ok\",\"data\":" + dataJson + "}", "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, const std::string& message, int errorCode = 0) {
    json body = {{"status", "error"}, {"message", message}};
    if (errorCode)
        body["errorCode"] = errorCode;
    sendJson(res, body);
}

std::string bearerToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
}

// A JSON object request body; every refusal names what is wrong.
json readObject(const httplib::Request& req) {
    if (req.body.size() > kMaxJsonBody)
        throw ServiceError("请求内容过大");
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw ServiceError("请求格式错误");
    return body;
}

std::string requireText(const json& body, const char* key) {
    const auto it = body.find(key);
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
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw ServiceError("文件编号无效");
    return std::stoll(text);
}

// Runs a handler and turns its refusals into error envelopes; nothing else escapes as a crash.
template <typename Fn> void guarded(httplib::Response& res, Fn&& fn) {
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

std::string contentTypeFor(const std::string& name) {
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
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string contentDisposition(const std::string& name) {
    std::string ascii;
    for (unsigned char c : name)
        ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? char(c) : '_';
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percentEncode(name);
}

void serveFile(httplib::Response& res, const std::string& path, const std::string& contentType, int64_t size) {
    res.set_content_provider(size_t(size), contentType, [path](size_t offset, size_t length, httplib::DataSink& sink) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        in.seekg(std::streamoff(offset));
        std::vector<char> buffer(std::min<size_t>(length, 64 * 1024));
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const auto got = in.gcount();
        if (got <= 0)
            return false;
        return sink.write(buffer.data(), size_t(got));
    });
}

// Reads the multipart upload part by part, streaming the file to a temporary file and counting its bytes.
void handleUpload(Store& store, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
    const Caller caller = store.authenticate(bearerToken(req));
    if (!req.is_multipart_form_data())
        throw ServiceError("请以 multipart/form-data 上传");
    const std::string tempPath = (fs::path(store.dataDir()) / "tmp" / ("upload-" + randomToken(12))).string();
    std::map<std::string, std::string> fields;
    std::string currentPart;
    std::string fileName;
    std::ofstream out;
    int64_t size = 0;
    bool tooLarge = false;
    bool sawFile = false;
    const bool complete = reader(
        [&](const httplib::MultipartFormData& part) {
            currentPart = part.name;
            if (part.name == "file") {
                if (sawFile)
                    return false;
                sawFile = true;
                fileName = part.filename;
                out.open(tempPath, std::ios::binary | std::ios::trunc);
                return bool(out);
            }
            return true;
        },
        [&](const char* data, size_t length) {
            if (currentPart == "file") {
                size += int64_t(length);
                if (size > kMaxUploadBytes)
                    tooLarge = true; // keep reading so the client gets our answer, but store nothing more
                if (!tooLarge)
                    out.write(data, std::streamsize(length));
                return bool(out) || tooLarge;
            }
            std::string& value = fields[currentPart];
            if (value.size() + length > 1024)
                return false;
            value.append(data, length);
            return true;
        });
    out.close();
    std::error_code ignored;
    if (!complete || tooLarge || !sawFile) {
        fs::remove(tempPath, ignored);
        if (tooLarge)
            throw ServiceError("文件过大，最大允许 50MB");
        throw ServiceError(sawFile ? "上传未完成" : "缺少文件");
    }
    if (fields.find("category") == fields.end()) {
        fs::remove(tempPath, ignored);
        throw ServiceError("缺少参数: category");
    }
    sendOk(res,
           store.addFile(caller, fields["category"], fields["folder"], fileName, fields["rename"], tempPath, size));
}

} // namespace

void registerRoutes(httplib::Server& server, Store& store) {
    server.set_payload_max_length(size_t(kMaxUploadBytes) + 1024 * 1024);

    // Accounts and sessions.
    server.Post(kAccount + "/login.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const json body = readObject(req);
            sendOk(res, store.login(requireText(body, "phonenum"), requireText(body, "password")));
        });
    });
    server.Post(kAccount + "/login_with_code.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const json body = readObject(req);
            sendOk(res, store.loginWithCode(requireText(body, "phonenum"), requireText(body, "code")));
        });
    });
    server.Post(kAccount + "/send_verification_code.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            store.sendCode(requireText(readObject(req), "phonenum"));
            sendOk(res, nullptr);
        });
    });
    server.Post(kAccount + "/find_account_update.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const json body = readObject(req);
            store.findAccountAndUpdate(requireText(body, "authorizationCode"), requireText(body, "newPhone"),
                                       requireText(body, "code"), requireText(body, "newPassword"));
            sendOk(res, nullptr);
        });
    });
    server.Post(kAccount + "/refresh_session.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const json body = readObject(req);
            sendOk(res, store.refreshSession(requireText(body, "phonenum"), requireText(body, "password"),
                                             optionalText(body, "currentToken")));
        });
    });
    server.Get(kAccount + "/get_user_info.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] { sendOk(res, {{"userInfo", store.userInfo(store.authenticate(bearerToken(req)))}}); });
    });
    server.Post(kAccount + "/logout.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const std::string token = bearerToken(req);
            store.authenticate(token);
            store.logout(token);
            sendOk(res, nullptr);
        });
    });

    // Archive.
    server.Get(kAccount + "/list_files.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const Caller caller = store.authenticate(bearerToken(req));
            if (!req.has_param("category"))
                throw ServiceError("缺少参数: category");
            sendOkText(res, store.listFiles(caller, req.get_param_value("category"), req.get_param_value("folder")));
        });
    });
    server.Post(kAccount + "/move_file.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const Caller caller = store.authenticate(bearerToken(req));
            const json body = readObject(req);
            const auto id = body.find("fileId");
            if (id == body.end() || !id->is_number_integer())
                throw ServiceError("参数类型错误: fileId");
            store.moveFile(caller, id->get<int64_t>(), optionalText(body, "targetFolder"));
            sendOk(res, nullptr);
        });
    });
    server.Post(kAccount + "/upload_file.php",
                [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                    guarded(res, [&] { handleUpload(store, req, res, reader); });
                });
    server.Get(kAccount + "/download_file.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const std::string token = req.has_param("token") ? req.get_param_value("token") : bearerToken(req);
            Caller caller;
            try {
                caller = store.authenticate(token);
            } catch (const ServiceError& e) {
                sendJson(res, {{"status", "error"}, {"message", e.what()}, {"errorCode", 401}}, 401);
                return;
            }
            StoredFile file;
            try {
                file = store.fileForDownload(caller, parseId(req.get_param_value("id")));
            } catch (const ServiceError& e) {
                sendJson(res, {{"status", "error"}, {"message", e.what()}}, 404);
                return;
            }
            res.set_header("Content-Disposition", contentDisposition(file.name));
            serveFile(res, file.path, contentTypeFor(file.name), file.size);
        });
    });

    // Devices.
    server.Get(kAccount + "/get_ai_devices.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] { sendOk(res, store.devices(store.authenticate(bearerToken(req)))); });
    });
    server.Get(kAccount + "/get_ai_device_details.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const Caller caller = store.authenticate(bearerToken(req));
            if (!req.has_param("machine_id") || !req.has_param("sensor_id"))
                throw ServiceError("缺少参数: machine_id, sensor_id");
            sendOk(res,
                   store.deviceDetails(caller, req.get_param_value("machine_id"), req.get_param_value("sensor_id")));
        });
    });
    server.Post(kAccount + "/ingest_readings.php", [&](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            if (!store.checkIngestToken(req.get_header_value("X-Ingest-Token"))) {
                sendJson(res, {{"status", "error"}, {"message", "采集令牌无效"}, {"errorCode", 401}}, 401);
                return;
            }
            sendOk(res, {{"count", store.ingestCsv(req.body)}});
        });
    });

    // Update service: plain text.
    server.Get("/updateinfo.php", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(store.updateValue("update_version_code"), "text/plain; charset=utf-8");
    });
    server.Get("/updateinfotext.php", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(store.updateValue("update_text"), "text/plain; charset=utf-8");
    });

    // Product service: its own answer layout, no envelope, no token.
    server.Post(kProducts + "/get_products.php", [&](const httplib::Request&, httplib::Response& res) {
        try {
            sendJson(res, store.products());
        } catch (const std::exception&) {
            sendJson(res, {{"success", false}, {"error", "获取产品列表失败"}}, 500);
        }
    });
    server.Get(kProducts + "/get_image.php", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string path = store.imagePath(req.get_param_value("filename"));
        if (path.empty()) {
            sendJson(res, {{"success", false}, {"error", "图片不存在"}}, 404);
            return;
        }
        // Product pictures change rarely: clients may keep them for a day.
        res.set_header("Cache-Control", "public, max-age=86400");
        serveFile(res, path, contentTypeFor(path), int64_t(fs::file_size(path)));
    });

    // Requests are logged by path only: query strings can carry a session token.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::cout << req.method << ' ' << req.path << ' ' << res.status << std::endl;
    });
}

} // namespace velmora::server
