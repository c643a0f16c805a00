/*
 * Connects the archive to its HTTP routes. Listing, search and move check their parameters and
 * pass them to Archive, while an upload is streamed through an UploadSink: write() feeds the
 * multipart reader, whose callbacks fill the temporary file and the text fields, and finish()
 * turns the outcome into an answer. A callback that refuses data records the reason in a flag
 * where a specific message exists, because the reader itself reports no more than a stop. The
 * temporary file belongs to the sink until finish() passes it to Archive::addFile.
 */
#include "archive/routes.h"

#include "accounts/accounts.h"
#include "archive/archive.h"
#include "archive/multipart.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmora::server {

using namespace api;

namespace {

// 53,477,376 bytes in total. A file slightly over its own limit can still fit in this, so partData
// counts the file's bytes separately.
constexpr size_t kMaxUploadBody = size_t(kMaxUploadBytes) + 1024 * 1024; // the file and the form around it
constexpr size_t kMaxFieldBytes = 1024;

// The multipart upload, read part by part as it arrives: the file goes to a temporary file, counted, and the
// text fields are held to a small size.
class UploadSink : public http::BodySink {
  public:
    // The reader's callbacks hold `this`, so the sink must stay at one address; startUpload builds
    // it in place on the heap.
    UploadSink(Archive& archive, Caller caller, const std::string& boundary)
        : m_archive(archive), m_caller(std::move(caller)), m_tempPath(archive.temporaryPath()),
          m_reader(
              boundary, [this](const MultipartReader::Part& part) { return startPart(part); },
              [this](const char* data, size_t size) { return partData(data, size); }) {}
    // Covers an upload dropped without finish(): the descriptor is closed and the temporary file
    // removed.
    ~UploadSink() override { discard(); }

    bool write(const char* data, size_t size) override { return m_reader.feed(data, size); }

    void finish(bool complete, Response& res) override {
        // Closed before the checks, because a failing flush sets m_writeFailed, which they read.
        closeFile();
        guarded(res, [&] {
            // The order matters: a refusal of our own also leaves the reader unfinished, so the
            // specific reasons come before the general one for a broken form.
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
            // An entry in m_fields is made when data arrives, so a category sent empty is reported
            // as missing too.
            if (!m_fields.count("category"))
                throw ServiceError("缺少参数: category");
            // The name is copied and cleared first, so that neither discard() nor the destructor
            // touches a file the archive has taken over.
            const std::string path = m_tempPath;
            m_tempPath.clear(); // from here the archive moves or removes it
            // `folder` and `rename` are optional: operator[] supplies an empty string for a field
            // that was not sent.
            sendOk(res, m_archive.addFile(m_caller, m_fields["category"], m_fields["folder"], m_fileName,
                                          m_fields["rename"], path, m_size));
        });
        discard();
    }

  private:
    bool startPart(const MultipartReader::Part& part) {
        // Kept for partData, which receives bytes without the name of their part.
        m_current = part.name;
        // A field that already holds data may not be repeated, and no further field starts once
        // eight are held.
        if (part.name != "file")
            return m_fields.size() < 8 && !m_fields.count(part.name);
        if (m_sawFile)
            return false;
        m_sawFile = true;
        m_fileName = part.filename;
        if (m_fileName.size() > 1024) {
            m_nameTooLong = true;
            return false;
        }
        // O_EXCL makes an existing file of that name an error instead of overwriting it. The file
        // is created here, before any data, so an empty upload has one as well.
        m_file = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return m_file >= 0 || failed(errno);
    }

    bool partData(const char* data, size_t size) {
        if (m_current == "file") {
            m_size += int64_t(size);
            // Tested before writing, so bytes beyond the limit do not reach the disk; a file of
            // exactly kMaxUploadBytes passes.
            if (m_size > kMaxUploadBytes) {
                m_tooLarge = true;
                return false;
            }
            while (size > 0) {
                // A write may take fewer bytes than asked, so the loop continues from where it
                // stopped; an interrupted one is simply repeated.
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
        // A field may come in several pieces, so the limit applies to their sum.
        if (value.size() + size > kMaxFieldBytes)
            return false;
        value.append(data, size);
        return true;
    }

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
        // Skipped after an earlier failure, whose cause would otherwise be overwritten in
        // m_noSpace.
        if (!m_writeFailed && ::fsync(m_file) != 0)
            failed(errno);
        // close() stands first in the condition so that it runs even when a write has already
        // failed.
        if (::close(m_file) != 0 && !m_writeFailed)
            failed(errno);
        m_file = -1;
    }

    // Can be called repeatedly: the closed descriptor and the cleared path make a second call do
    // nothing, as when the destructor follows finish().
    void discard() {
        closeFile();
        if (m_tempPath.empty())
            return;
        std::error_code ignored;
        fs::remove(m_tempPath, ignored);
        m_tempPath.clear();
    }

    Archive& m_archive;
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

// The sink stays null when the caller is not signed in or the content type has no usable boundary;
// no temporary name is requested in those cases.
std::unique_ptr<http::BodySink> startUpload(Accounts& accounts, Archive& archive, Request& req, Response& res) {
    std::unique_ptr<http::BodySink> sink;
    guarded(res, [&] {
        Caller caller = signedIn(accounts, req, res);
        const auto boundary = MultipartReader::boundaryOf(req.header("content-type"));
        if (!boundary)
            throw ServiceError("请以 multipart/form-data 上传");
        sink = std::make_unique<UploadSink>(archive, std::move(caller), *boundary);
    });
    return sink;
}

} // namespace

void addArchiveRoutes(Routes& routes, Archive& archive) {
    // The handlers below capture `accounts` and `archive` by reference, so both must outlive the
    // routes.
    Accounts& accounts = routes.accounts();
    routes.getSignedIn(kAccountPath + "/list_files.php", [&](const Caller& caller, const Request& req, Response& res) {
        if (!req.hasParam("category"))
            throw ServiceError("缺少参数: category");
        // Large listings shrink about tenfold; every HTTP client of the app asks for gzip.
        const bool gzip = acceptsGzip(req);
        res.body = archive.listFiles(caller, req.param("category"), req.param("folder"), gzip);
        res.contentType = kJsonType;
        // Sent with the plain answer too, so that a cache keeps the two forms apart and does not
        // give compressed text to a client that cannot read it.
        res.headers.emplace_back("Vary", "Accept-Encoding");
        if (gzip)
            res.headers.emplace_back("Content-Encoding", "gzip");
    });
    routes.getSignedIn(kAccountPath + "/search_files.php",
                       [&](const Caller& caller, const Request& req, Response& res) {
                           if (!req.hasParam("q"))
                               throw ServiceError("缺少参数: q");
                           sendOk(res, archive.searchFiles(caller, req.param("q")));
                       });
    routes.postJsonSignedIn(kAccountPath + "/move_file.php",
                            [&](const Caller& caller, const Request& req, Response& res) {
                                const json body = readObject(req);
                                const auto id = body.find("fileId");
                                // The id must be a JSON integer: `"12"` and `12.5` are both
                                // refused.
                                if (id == body.end() || !id->is_number_integer())
                                    throw ServiceError("参数类型错误: fileId");
                                archive.moveFile(caller, id->get<int64_t>(), optionalText(body, "targetFolder"));
                                sendOk(res, nullptr);
                            });
    http::Route upload("POST", kAccountPath + "/upload_file.php", kMaxUploadBody);
    upload.sink = [&](Request& req, Response& res) { return startUpload(accounts, archive, req, res); };
    // The same text as in UploadSink::finish, so the client sees one message whichever limit is
    // exceeded.
    upload.tooLarge = "文件过大，最大允许 50MB";
    routes.server().add(std::move(upload));
    // The token may travel in the query: the app's downloads and image previews are plain GETs of a URL.
    routes.get(kAccountPath + "/download_file.php", [&](const Request& req, Response& res) {
        Caller caller;
        // Signing in and finding the file have separate handlers because they answer differently:
        // 401 for the first, 404 for the second.
        try {
            caller =
                signedIn(accounts, req, res, req.hasParam("token") ? std::optional(req.param("token")) : std::nullopt);
        } catch (const ServiceError& e) {
            sendError(res, e.what(), 401, 401);
            return;
        }
        StoredFile file;
        try {
            file = archive.fileForDownload(caller, parseId(req.param("id")));
        } catch (const ServiceError& e) {
            sendError(res, e.what(), 0, 404);
            return;
        }
        if (!serveFile(res, file.path, contentTypeFor(file.name))) {
            std::cerr << "file " << file.id << " is listed but missing on disk" << std::endl;
            sendError(res, "文件不存在", 0, 404);
            return;
        }
        // Added after serveFile has succeeded, so the 404 answer above does not carry it.
        res.headers.emplace_back("Content-Disposition", contentDisposition(file.name));
    });
}

} // namespace velmora::server
