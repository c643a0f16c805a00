/*
 * Hands ApiService calls to _executeApiCall as lambdas, which it may run twice, each time with a
 * different client. The listing, search and move calls pass its task straight back, while an
 * upload awaits it and turns the answer into a FileListItem.
 */
#include "file_service.h"

namespace velmora {

std::optional<QString> FileService::currentToken() const {
    // The QPointer turns null once the provider is destroyed, so that case counts as not logged
    // in, and _executeApiCall throws before any request.
    if (!m_auth || m_auth->status() != AuthProvider::Authenticated)
        return std::nullopt;
    return m_auth->token();
}

QCoro::Task<QJsonObject> FileService::listFiles(QString category, QString folder) const {
    // Captured by value: this function is no coroutine, so its parameters are gone once it
    // returns, while the task may still be running.
    return _executeApiCall<QJsonObject>(
        [category, folder](const ApiService& api) { return api.listFiles(category, folder); });
}

QCoro::Task<FileListingAnswer> FileService::listFileEntries(QString category, QString folder) const {
    return _executeApiCall<FileListingAnswer>(
        [category, folder](const ApiService& api) { return api.listFileEntries(category, folder); });
}

QCoro::Task<void> FileService::moveFile(qint64 fileId, std::optional<QString> targetFolder) const {
    return _executeApiCall<void>(
        [fileId, targetFolder](const ApiService& api) { return api.moveFile(fileId, targetFolder); });
}

QCoro::Task<FileSearchResult> FileService::searchFiles(QString query) const {
    return _executeApiCall<FileSearchResult>([query](const ApiService& api) { return api.searchFiles(query); });
}

namespace {

// The call is made outside the coroutine below: GCC 12 destroys a lambda's copies of a coroutine's own parameters
// twice.
QCoro::Task<QJsonObject> uploadAttempts(const FileService& service, const QString& category, const QString& filePath,
                                        const QString& targetFolder, const QString& rename) {
    return service._executeApiCall<QJsonObject>([category, filePath, targetFolder, rename](const ApiService& api) {
        return api.uploadFile(category, filePath, targetFolder, rename);
    });
}

} // namespace

QCoro::Task<FileListItem> FileService::uploadFile(QString category, QString filePath, QString targetFolder,
                                                  QString rename) const {
    const QJsonObject data = co_await uploadAttempts(*this, category, filePath, targetFolder, rename);
    const QJsonValue newFile = data.value(QStringLiteral("newFile"));
    // A missing key, null or an array all end here. Thrown outside _executeApiCall, this never
    // repeats the upload, which has already gone through.
    if (!newFile.isObject())
        throw ApiException(QStringLiteral("上传成功，但服务器未返回有效的文件信息"));
    co_return FileListItem::fromJson(newFile.toObject());
}

} // namespace velmora
