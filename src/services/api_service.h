#pragma once

#include "errors.h"
#include "http_client.h"
#include "models/file_listing.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrlQuery>

class QHttpMultiPart;

namespace velmora {

// The service refused the call, answered something unusable, or could not be reached. message is user-facing.
class ApiException : public Error {
  public:
    explicit ApiException(const QString& message) : Error(message) {}
    const QString& message() const { return text(); }
};

// What the user is told of a failure: an ApiException's message, else the error's own text.
QString failureMessage(const std::exception& e);

// The session token is missing, expired or rejected: signing in again or refreshing the session may cure it.
class AuthException : public ApiException {
  public:
    using ApiException::ApiException;
};

// One row of the account service's endpoint index.
struct Endpoint {
    const char* path;
    bool authorized;                  // sends the bearer token
    std::chrono::milliseconds limit;  // whole-answer time limit
    const char* socketFailureMessage; // message of a socket-level failure
    bool signInRules = false;         // the two sign-in endpoints also translate format and client failures
};

namespace endpoints {
using namespace std::chrono_literals;
inline constexpr Endpoint login{"/login.php", false, 15s, "网络连接失败，请检查您的网络", true};
inline constexpr Endpoint loginWithCode{"/login_with_code.php", false, 15s, "网络连接失败，请检查您的网络", true};
inline constexpr Endpoint sendVerificationCode{"/send_verification_code.php", false, 20s,
                                               "网络连接失败，请检查您的网络"};
inline constexpr Endpoint findAccountUpdate{"/find_account_update.php", false, 25s, "网络连接失败，请检查您的网络"};
inline constexpr Endpoint refreshSession{"/refresh_session.php", false, 15s, "网络连接失败"};
inline constexpr Endpoint getUserInfo{"/get_user_info.php", true, 10s, "网络连接失败"};
inline constexpr Endpoint logout{"/logout.php", true, 10s, ""};
inline constexpr Endpoint listFiles{"/list_files.php", true, 20s, "网络连接失败"};
inline constexpr Endpoint moveFile{"/move_file.php", true, 15s, "网络连接失败"};
inline constexpr Endpoint searchFiles{"/search_files.php", true, 15s, "网络连接失败"};
inline constexpr Endpoint uploadFile{"/upload_file.php", true, 300s, "网络连接失败或超时"};
inline constexpr Endpoint getAiDevices{"/get_ai_devices.php", true, 20s, "网络连接失败"};
inline constexpr Endpoint getAiDeviceDetails{"/get_ai_device_details.php", true, 30s, "网络连接失败"};
} // namespace endpoints

// Client of the account service for JSON calls. Holds one optional token for its whole life; cheap to make.
class ApiService {
  public:
    explicit ApiService(std::optional<QString> token = std::nullopt);

    const std::optional<QString>& token() const { return m_token; }

    // Request headers in order: content-type, accept, and authorization when asked for and a token is held.
    HttpHeaders _getHeaders(bool includeAuth = true) const;
    // The same headers for a multipart request, whose own content type replaces ours.
    HttpHeaders multipartHeaders() const;

    // Returns the envelope's data (possibly null) or throws AuthException / ApiException.
    static QJsonValue _handleResponse(const HttpResponse& response);

    // A listing answer, parsed without touching anything but its arguments (any thread): the JSON document, and
    // the records when the envelope is "ok" with an object as data; each failure is kept, not thrown.
    struct ParsedListing {
        QJsonValue json;
        std::exception_ptr parseFailure; // the body is not JSON in its charset
        FileListingAnswer answer;        // the records, or their TypeError
    };
    static ParsedListing _parseListing(const HttpResponse& response);
    // The rest, on the calling thread: _handleResponse's rules, failures and console lines over the parsed answer.
    static FileListingAnswer _finishListing(const HttpResponse& response, const ParsedListing& parsed);
    // A listing answer as the list page reads it: parsed on a worker thread (a listing of 10,000 entries takes more
    // than a frame), then finished on this one.
    static QCoro::Task<FileListingAnswer> _handleListingResponse(HttpResponse response);

    QCoro::Task<QJsonObject> login(QString phonenum, QString password) const;
    QCoro::Task<QJsonObject> loginWithCode(QString phonenum, QString code) const;
    QCoro::Task<void> sendVerificationCode(QString phonenum) const;
    QCoro::Task<void> findAccountAndUpdate(QString authorizationCode, QString newPhone, QString code,
                                           QString newPassword) const;
    QCoro::Task<QJsonObject> refreshSession(QString phonenum, QString password,
                                            std::optional<QString> currentToken) const;
    QCoro::Task<QJsonObject> getUserInfo() const;
    QCoro::Task<void> logout() const;
    // The enterprise's devices (data with "devices") and one device's details, as data objects.
    QCoro::Task<QJsonObject> getAiDevices() const;
    QCoro::Task<QJsonObject> getAiDeviceDetails(QString machineId, QString sensorId) const;

    // The archive: one level's listing (data with "folders", "files", "folderHint"), a move (none = the category
    // root), and an upload of a file on disk, streamed from it (data with "newFile").
    QCoro::Task<QJsonObject> listFiles(QString category, QString folder) const;
    // The same call for the list page, its answer read off the GUI thread (_handleListingResponse); the same
    // refusals and failures as listFiles.
    QCoro::Task<FileListingAnswer> listFileEntries(QString category, QString folder) const;
    QCoro::Task<void> moveFile(qint64 fileId, std::optional<QString> targetFolder) const;
    // The caller's files whose names hold the query, across every category.
    QCoro::Task<FileSearchResult> searchFiles(QString query) const;
    QCoro::Task<QJsonObject> uploadFile(QString category, QString filePath, QString targetFolder, QString rename) const;
    // Where a file is downloaded from; the service takes the session token from the query on this path.
    QUrl fileDownloadUrl(qint64 fileId) const;
    // The upload form: text fields category, rename, folder (the last two only when not empty), then the file.
    // Throws Error when the file cannot be opened for reading.
    static QHttpMultiPart* uploadForm(const QString& category, const QString& filePath, const QString& targetFolder,
                                      const QString& rename);

    // The request machinery shared by every JSON endpoint.
    QCoro::Task<QJsonValue> getJson(Endpoint endpoint, QUrlQuery query = {}) const;
    QCoro::Task<QJsonValue> postJson(Endpoint endpoint, QByteArray jsonBody) const;
    QCoro::Task<QJsonValue> postMultipart(Endpoint endpoint, QHttpMultiPart* multipart) const;

    QUrl endpointUrl(const Endpoint& endpoint, const QUrlQuery& query = {}) const;

    // Requires the data of an envelope to be a JSON object.
    static QJsonObject requireObject(const QJsonValue& data);

  private:
    static QCoro::Task<QJsonValue> exchange(Endpoint endpoint, std::function<QCoro::Task<HttpResponse>()> send);
    [[noreturn]] static void translate(const Endpoint& endpoint, std::exception_ptr error);

    std::optional<QString> m_token;
};

} // namespace velmora
