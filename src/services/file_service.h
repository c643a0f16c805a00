#pragma once

#include "api_service.h"
#include "models/file_list_item.h"
#include "providers/auth_provider.h"
#include "utils/console_log.h"

#include <functional>
#include <QPointer>
#include <type_traits>

namespace velmora {

// Every list, move and upload call of the archive pages: made with the current session token and, when the
// service rejects the session, repeated once after one session refresh.
class FileService {
  public:
    explicit FileService(AuthProvider* auth) : m_auth(auth) {}

    QCoro::Task<QJsonObject> listFiles(QString category, QString folder) const;
    QCoro::Task<FileListingAnswer> listFileEntries(QString category, QString folder) const;
    QCoro::Task<void> moveFile(qint64 fileId, std::optional<QString> targetFolder) const;
    QCoro::Task<FileSearchResult> searchFiles(QString query) const;
    QCoro::Task<FileListItem> uploadFile(QString category, QString filePath, QString targetFolder,
                                         QString rename) const;

    // call gets the client of one attempt, which lives until the call has ended.
    template <typename T> QCoro::Task<T> _executeApiCall(std::function<QCoro::Task<T>(const ApiService&)> call) const;

  private:
    std::optional<QString> currentToken() const;
    // One attempt with a client made for it, which lives until the call has ended.
    template <typename T>
    static QCoro::Task<T> _attempt(const std::function<QCoro::Task<T>(const ApiService&)>& call,
                                   std::optional<QString> token);

    QPointer<AuthProvider> m_auth;
};

template <typename T>
QCoro::Task<T> FileService::_attempt(const std::function<QCoro::Task<T>(const ApiService&)>& call,
                                     std::optional<QString> token) {
    const ApiService api(std::move(token));
    co_return co_await call(api);
}

template <typename T>
QCoro::Task<T> FileService::_executeApiCall(std::function<QCoro::Task<T>(const ApiService&)> call) const {
    QPointer<AuthProvider> auth = m_auth;
    std::optional<QString> token = currentToken();
    if (!token)
        throw AuthException(QStringLiteral("用户未登录"));
    std::exception_ptr authFailure;
    try {
        co_return co_await _attempt(call, token);
    } catch (const AuthException& e) {
        ConsoleLog::print(QStringLiteral("FileService: AuthException caught (") + e.text() +
                          QStringLiteral("), attempting refresh..."));
        authFailure = std::current_exception();
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("FileService: Non-Auth Exception during API call: ") + errorText(e));
        throw;
    }
    const bool refreshed = auth && co_await auth->triggerRefreshSession();
    token = auth ? auth->token() : std::nullopt;
    if (!refreshed || !token) {
        ConsoleLog::print(
            QStringLiteral("FileService: Session refresh failed or no new token. Rethrowing original AuthException."));
        std::rethrow_exception(authFailure);
    }
    ConsoleLog::print(QStringLiteral("FileService: Session refreshed, retrying API call..."));
    try {
        co_return co_await _attempt(call, token);
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("FileService: API call failed even after refresh: ") + errorText(e));
        throw;
    }
}

} // namespace velmora
