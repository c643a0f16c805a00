/*
 * Drives sign-in, silent renewal and sign-out, and keeps the fields, both stores and the console's
 * list of secrets in step. An answer that opens a session goes through adoptSession, which checks
 * it, fills the fields, stores them and reports Authenticated; listeners hear of changes through
 * _updateStatus. tryAutoLogin uses a stored token if there is one, otherwise the stored phone
 * number and password. fetchUserInfo turns to _attemptSessionRefresh when the token is refused.
 * C++ does not allow co_await inside a catch handler, so handlers whose recovery must wait only
 * note the outcome, and the recovery runs after the try block.
 */
#include "auth_provider.h"

#include "services/api_service.h"
#include "utils/console_log.h"

namespace velmora {

namespace {

// The session part of a sign-in or refresh answer. Throws when "sessionToken" or "userInfo" is missing or wrong.
struct SessionAnswer {
    QString token;
    UserInfoPtr record;
};

// Checks the whole answer before returning anything, so adoptSession has changed no field yet when
// this throws.
SessionAnswer readSessionAnswer(const QJsonObject& data) {
    const QJsonValue token = data.value(QStringLiteral("sessionToken"));
    if (!token.isString())
        throw TypeError(QStringLiteral("\"sessionToken\" is missing or not a String"));
    const QJsonValue info = data.value(QStringLiteral("userInfo"));
    if (!info.isObject())
        throw TypeError(QStringLiteral("\"userInfo\" is missing or not an object"));
    return {token.toString(), std::make_shared<const UserInfo>(UserInfo::fromJson(info.toObject()))};
}

UserInfoPtr readUserInfoAnswer(const QJsonObject& data) {
    const QJsonValue info = data.value(QStringLiteral("userInfo"));
    if (!info.isObject())
        throw TypeError(QStringLiteral("\"userInfo\" is missing or not an object"));
    return std::make_shared<const UserInfo>(UserInfo::fromJson(info.toObject()));
}

} // namespace

AuthProvider::AuthProvider(std::unique_ptr<PreferenceStore> preferences, std::unique_ptr<CredentialStore> credentials,
                           QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences)), m_credentials(std::move(credentials)) {}

// Setting both to nothing takes the token and the password off the console's list of secrets,
// which would otherwise keep them after this object is gone.
AuthProvider::~AuthProvider() {
    setToken(std::nullopt);
    setPassword(std::nullopt);
}

// The token is changed only through here, so that the console's list follows it. The old value is
// taken off the list before it is overwritten, because the field is the only record of what was
// registered.
void AuthProvider::setToken(std::optional<QString> token) {
    if (m_token)
        ConsoleLog::removeSecret(*m_token);
    m_token = std::move(token);
    if (m_token)
        ConsoleLog::addSecret(*m_token);
}

void AuthProvider::setPassword(std::optional<QString> password) {
    if (m_password)
        ConsoleLog::removeSecret(*m_password);
    m_password = std::move(password);
    if (m_password)
        ConsoleLog::addSecret(*m_password);
}

// Assigns what differs and emits at most once, after the last assignment, so a listener called
// synchronously sees the new status, error, record and token together. A call that changes nothing
// stays silent.
void AuthProvider::_updateStatus(Status status, std::optional<QString> error, std::optional<QString> token,
                                 UserInfoPtr userInfo) {
    bool changedAny = false;
    if (m_status != status) {
        m_status = status;
        changedAny = true;
    }
    if (m_error != error) {
        m_error = std::move(error);
        changedAny = true;
    }
    // Compares the pointers, not the contents: a new record equal to the old one still counts as a
    // change.
    if (m_userInfo != userInfo) {
        m_userInfo = std::move(userInfo);
        changedAny = true;
    }
    if (m_token != token) {
        setToken(std::move(token));
        changedAny = true;
    }
    if (changedAny)
        emit changed();
}

// Stores a session that can be renewed later, as the password is kept with it. Without a record
// the stored one is left as it was.
QCoro::Task<void> AuthProvider::_saveSession(QString token, UserInfoPtr record, QString phonenum, QString password) {
    co_await m_credentials->write(kSessionToken, token);
    if (record)
        m_preferences->setValue(kUserInfo, record->toJsonString());
    m_preferences->setValue(kUserPhonenum, phonenum);
    co_await m_credentials->write(kUserPassword, password);
}

QCoro::Task<void> AuthProvider::_saveSessionInfo(QString token, UserInfoPtr record, QString phonenum) {
    co_await m_credentials->write(kSessionToken, token);
    if (record)
        m_preferences->setValue(kUserInfo, record->toJsonString());
    m_preferences->setValue(kUserPhonenum, phonenum);
    // Drops a password left by an earlier sign-in. If A signed in by password and B then by code,
    // the next start would otherwise pair B's phone number with A's password.
    co_await m_credentials->remove(kUserPassword);
}

// Gives up the token but leaves the phone number, password and record in the stores, so the next
// tryAutoLogin finds no token and goes straight to a refresh with them. It emits nothing; callers
// follow it with a status update.
QCoro::Task<void> AuthProvider::_clearSession() {
    co_await m_credentials->remove(kSessionToken);
    setToken(std::nullopt);
}

// Forgets the remembered phone number and password as well, so no silent renewal is possible
// afterwards. The fields change here without a signal, and status and error are not touched; both
// callers run _updateStatus next.
QCoro::Task<void> AuthProvider::_clearAuthData() {
    co_await m_credentials->remove(kSessionToken);
    m_preferences->remove(kUserInfo);
    m_preferences->remove(kUserPhonenum);
    co_await m_credentials->remove(kUserPassword);
    setToken(std::nullopt);
    m_userInfo.reset();
    m_phonenum.reset();
    setPassword(std::nullopt);
}

// Takes the token and record of a sign-in or refresh answer, remembers the credentials that obtained it, stores
// the session (with the password only when there is one) and reports it signed in.
QCoro::Task<void> AuthProvider::adoptSession(QJsonObject data, QString phonenum, std::optional<QString> password) {
    const SessionAnswer answer = readSessionAnswer(data);
    setToken(answer.token);
    m_userInfo = answer.record;
    m_phonenum = phonenum;
    setPassword(password);
    if (password)
        co_await _saveSession(answer.token, answer.record, phonenum, *password);
    else
        co_await _saveSessionInfo(answer.token, answer.record, phonenum);
    // Token and record are already in the fields, so the update sees no difference in them. The
    // signal comes from the status leaving Authenticating, which callers set before they ask the
    // server.
    _updateStatus(Authenticated, std::nullopt, answer.token, answer.record);
}

// Secrets found in the preference store (written by older versions) move to the credential store.
QCoro::Task<void> AuthProvider::moveSecretsOutOfPreferences() {
    for (const QString& key : {kUserPassword, kSessionToken}) {
        if (const auto value = m_preferences->value(key)) {
            // Written before it is removed: a run cut short between the two steps still has the
            // value in the preferences, and the next start moves it again.
            co_await m_credentials->write(key, *value);
            m_preferences->remove(key);
        }
    }
}

QCoro::Task<void> AuthProvider::tryAutoLogin() {
    // Has to come first, because the reads below look for the secrets in the credential store
    // only.
    co_await moveSecretsOutOfPreferences();
    _updateStatus(Authenticating);

    // Both secrets are asked for at once: each is a round trip to the platform's store.
    auto tokenRead = m_credentials->read(kSessionToken);
    auto passwordRead = m_credentials->read(kUserPassword);
    const std::optional<QString> storedToken = co_await tokenRead;
    // Phone number and password are loaded whether or not there is a token: _attemptSessionRefresh
    // takes them from the fields, and fetchUserInfo may also end up there if the stored token is
    // refused.
    m_phonenum = m_preferences->value(kUserPhonenum);
    setPassword(co_await passwordRead);
    const std::optional<QString> storedInfo = m_preferences->value(kUserInfo);

    if (!storedToken) {
        co_await _attemptSessionRefresh();
    } else {
        bool failed = false;
        QString failure;
        try {
            std::optional<UserInfo> record = UserInfo::fromJsonString(storedInfo);
            // Shows the stored session before the server has confirmed it. The order matters,
            // since fetchUserInfo returns at once unless the status is Authenticated and a token
            // is held. An unreadable stored record gives a null one here and does not stop the
            // sign-in.
            _updateStatus(Authenticated, std::nullopt, storedToken,
                          record ? std::make_shared<const UserInfo>(*record) : nullptr);
            co_await fetchUserInfo();
            ConsoleLog::print(QStringLiteral("AutoLogin: Session token validated successfully."));
        } catch (const std::exception& e) {
            failed = true;
            failure = errorText(e);
        }
        if (failed) {
            ConsoleLog::print(QStringLiteral("AutoLogin: Unexpected error: ") + failure +
                              QStringLiteral(". Staying logged out."));
            co_await _clearSession();
            _updateStatus(Unauthenticated, QStringLiteral("自动登录时发生意外错误"));
        }
    }

    // Ends the start-up in a settled status. The condition spares an outcome already reached,
    // whose error text a plain update would clear.
    if (m_status == Authenticating || m_status == Unknown)
        _updateStatus(Unauthenticated);
}

// Renews the session with the remembered phone number and password. Both are needed, so a session
// opened by code, which keeps no password, ends here as signed out.
QCoro::Task<void> AuthProvider::_attemptSessionRefresh() {
    if (!m_phonenum || !m_password) {
        ConsoleLog::print(
            QStringLiteral("AutoLogin/Refresh: No stored credentials (phone & password) to refresh session."));
        co_await _clearSession();
        if (m_status != Unauthenticated)
            _updateStatus(Unauthenticated);
        co_return;
    }
    // Rejected means that the server refused the credentials, so they are wiped and the user has
    // to sign in again. Failed is any other exception, such as an answer of the wrong shape; only
    // the token goes, and the next start can try the same credentials again.
    enum { Ok, Rejected, Failed } outcome = Ok;
    QString failure;
    try {
        const QJsonObject data = co_await ApiService().refreshSession(*m_phonenum, *m_password, m_token);
        co_await adoptSession(data, *m_phonenum, m_password);
        ConsoleLog::print(QStringLiteral("AutoLogin/Refresh: Session refreshed successfully via password."));
    } catch (const AuthException& e) {
        outcome = Rejected;
        failure = errorText(e);
    } catch (const std::exception& e) {
        outcome = Failed;
        failure = errorText(e);
    }
    if (outcome == Rejected) {
        ConsoleLog::print(QStringLiteral("AutoLogin/Refresh: Credentials invalid during refresh: ") + failure);
        co_await _clearAuthData();
        _updateStatus(Unauthenticated, QStringLiteral("登录凭证已失效，请重新登录"));
    } else if (outcome == Failed) {
        ConsoleLog::print(QStringLiteral("AutoLogin/Refresh: Error during session refresh: ") + failure);
        co_await _clearSession();
        _updateStatus(Unauthenticated, QStringLiteral("自动刷新会话失败"));
    }
}

QCoro::Task<void> AuthProvider::fetchUserInfo() {
    if (m_status != Authenticated || !m_token) {
        ConsoleLog::print(QStringLiteral("FetchUserInfo: Not logged in or no token."));
        co_return;
    }
    enum { Ok, AuthFailed, ApiFailed, OtherFailed } outcome = Ok;
    QString failure;
    try {
        const QJsonObject data = co_await ApiService(m_token).getUserInfo();
        // The fresh record reaches the listeners through the status update below, which notifies because the
        // record instance changed.
        const UserInfoPtr fresh = readUserInfoAnswer(data);
        // The password decides which save is used, so a session opened by code stays without one
        // in the store. With no phone number nothing is stored, but the fresh record is still
        // shown.
        if (m_phonenum && m_password && m_token)
            co_await _saveSession(*m_token, fresh, *m_phonenum, *m_password);
        else if (m_phonenum && m_token)
            co_await _saveSessionInfo(*m_token, fresh, *m_phonenum);
        _updateStatus(Authenticated, std::nullopt, m_token, fresh);
        ConsoleLog::print(QStringLiteral("FetchUserInfo: User info updated successfully."));
    } catch (const AuthException& e) {
        outcome = AuthFailed;
        failure = e.message();
    } catch (const ApiException& e) {
        outcome = ApiFailed;
        failure = e.message();
    } catch (const std::exception& e) {
        outcome = OtherFailed;
        failure = errorText(e);
    }
    switch (outcome) {
    case Ok:
        break;
    case AuthFailed:
        ConsoleLog::print(QStringLiteral("FetchUserInfo: AuthException - Session likely invalid. Attempting refresh."));
        // The failure text is visible as the error while the refresh runs. Each way out of the
        // refresh replaces or clears it.
        _updateStatus(Authenticating, failure);
        co_await _attemptSessionRefresh();
        break;
    case ApiFailed:
        ConsoleLog::print(QStringLiteral("FetchUserInfo: ApiException: ") + failure);
        _updateStatus(m_status, QStringLiteral("无法获取最新用户信息: ") + failure);
        break;
    case OtherFailed:
        ConsoleLog::print(QStringLiteral("FetchUserInfo: Unexpected error: ") + failure);
        _updateStatus(m_status, QStringLiteral("获取用户信息时发生意外错误"));
        break;
    }
}

// Reports failure through the status Error and its text, not by throwing std::exception types to
// the caller. An ApiException's message is shown as it is; others get a prefix.
QCoro::Task<void> AuthProvider::login(QString phonenum, QString password) {
    _updateStatus(Authenticating);
    std::optional<QString> failure;
    try {
        const QJsonObject data = co_await ApiService().login(phonenum, password);
        co_await adoptSession(data, phonenum, password);
    } catch (const ApiException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QStringLiteral("登录时发生意外错误: ") + errorText(e);
    }
    if (failure) {
        // Also covers a failure inside adoptSession, which may already have set and stored the new
        // token by then.
        co_await _clearSession();
        _updateStatus(Error, failure);
    }
}

QCoro::Task<void> AuthProvider::loginWithCode(QString phonenum, QString code) {
    _updateStatus(Authenticating);
    std::optional<QString> failure;
    try {
        const QJsonObject data = co_await ApiService().loginWithCode(phonenum, code);
        // Passing no password makes adoptSession forget a remembered one, in memory and in the
        // store. Once this session expires, it can't be renewed silently.
        co_await adoptSession(data, phonenum, std::nullopt);
        ConsoleLog::print(QStringLiteral("AuthProvider: Login with code successful for ") + phonenum);
    } catch (const ApiException& e) {
        ConsoleLog::print(QStringLiteral("AuthProvider: Error logging in with code: ") + e.message());
        failure = e.message();
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("AuthProvider: Unexpected error logging in with code: ") + errorText(e));
        failure = QStringLiteral("验证码登录时发生意外错误: ") + errorText(e);
    }
    if (failure) {
        co_await _clearSession();
        _updateStatus(Error, failure);
    }
}

// Leaves the sign-in state alone and reports by exception. An ApiException passes through
// unchanged and other std::exception types become one with a general text, so the caller can
// handle a single type.
QCoro::Task<void> AuthProvider::sendVerificationCode(QString phonenum) {
    try {
        co_await ApiService().sendVerificationCode(phonenum);
    } catch (const ApiException& e) {
        ConsoleLog::print(QStringLiteral("AuthProvider: Error sending verification code: ") + e.message());
        throw;
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("AuthProvider: Error sending verification code: ") + errorText(e));
        throw ApiException(QStringLiteral("发送验证码时发生未知错误"));
    }
}

// Follows the error rule of sendVerificationCode. Success does not sign the user in or update the
// remembered phone number and password; that takes a later login.
QCoro::Task<void> AuthProvider::findAccountAndUpdate(QString authorizationCode, QString newPhone, QString code,
                                                     QString newPassword) {
    try {
        co_await ApiService().findAccountAndUpdate(authorizationCode, newPhone, code, newPassword);
    } catch (const ApiException& e) {
        ConsoleLog::print(QStringLiteral("AuthProvider: Error finding/updating account: ") + e.message());
        throw;
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("AuthProvider: Error finding/updating account: ") + errorText(e));
        throw ApiException(QStringLiteral("找回账号时发生未知错误"));
    }
}

// Gives true once a new session is adopted. Unlike _attemptSessionRefresh it treats all failures
// alike: the user is logged out and the remembered credentials are erased.
QCoro::Task<bool> AuthProvider::triggerRefreshSession() {
    ConsoleLog::print(QStringLiteral("Attempting to trigger session refresh..."));
    const QString failedText = QStringLiteral("无法刷新会话，请重新登录");
    if (!m_phonenum || !m_password) {
        ConsoleLog::print(
            QStringLiteral("Cannot refresh session: No stored credentials (phone & password). Logging out."));
        co_await logout();
        // Must follow logout, whose own update clears the error. Listeners therefore hear first of
        // the sign-out and then of the text.
        _updateStatus(Unauthenticated, failedText);
        co_return false;
    }
    // The progress message travels in the error field, so hasError is true while the refresh runs;
    // adoptSession clears it on success.
    _updateStatus(Authenticating, QStringLiteral("会话已过期，正在尝试刷新..."));
    std::optional<QString> failure;
    try {
        const QJsonObject data = co_await ApiService().refreshSession(*m_phonenum, *m_password, m_token);
        co_await adoptSession(data, *m_phonenum, m_password);
        ConsoleLog::print(QStringLiteral("Session refresh successful via trigger."));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) {
        ConsoleLog::print(QStringLiteral("Session refresh failed via trigger: ") + *failure);
        co_await logout();
        _updateStatus(Unauthenticated, failedText);
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> AuthProvider::logout() {
    // The server is told first, because the request carries the token that _clearAuthData drops.
    // Without a token only the local data is cleared.
    if (m_token)
        co_await ApiService(m_token).logout();
    co_await _clearAuthData();
    _updateStatus(Unauthenticated);
    ConsoleLog::print(QStringLiteral("User logged out."));
}

} // namespace velmora
