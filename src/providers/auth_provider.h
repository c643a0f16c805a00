/*
 * Declares a QObject that offers the sign-in state to Qt and QML as read-only properties sharing
 * one signal. The public operations are coroutines that give control back to the event loop while
 * they wait, so the state can be read halfway through one. Their results arrive mainly in the
 * status and error, which the private helpers set along with the stores.
 */
#pragma once

#include "credential_store.h"
#include "models/user_info.h"
#include "preference_store.h"

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

namespace velmora {

// The one holder of the sign-in state: status, session token, user record, last error, and the remembered
// credentials with which an expired session is renewed without asking the user.
class AuthProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(QString error READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY changed)
    Q_PROPERTY(bool hasUserInfo READ hasUserInfo NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString phonenum READ phonenum NOTIFY changed)

  public:
    // Unknown is the value before the first update. Error follows a failed login or loginWithCode;
    // a failed automatic renewal ends in Unauthenticated with an error text instead.
    enum Status { Unknown, Authenticating, Authenticated, Unauthenticated, Error };
    Q_ENUM(Status)

    // Entries of the stores.
    static inline const QString kSessionToken = QStringLiteral("session_token");
    // The record and phone number belong in the preference store, the token and password in the
    // credential store. Changing one of these texts makes values already saved under it
    // unreachable.
    static inline const QString kUserInfo = QStringLiteral("user_info");
    static inline const QString kUserPhonenum = QStringLiteral("user_phonenum");
    static inline const QString kUserPassword = QStringLiteral("user_password");

    // Takes ownership of both stores. Neither may be null, as they are used without a check.
    AuthProvider(std::unique_ptr<PreferenceStore> preferences, std::unique_ptr<CredentialStore> credentials,
                 QObject* parent = nullptr);
    ~AuthProvider() override;

    Status status() const { return m_status; }
    const std::optional<QString>& token() const { return m_token; }
    const UserInfoPtr& userInfo() const { return m_userInfo; }
    const std::optional<QString>& error() const { return m_error; }
    // The token is tested too because _clearSession drops it before the status is updated.
    bool isAuthenticated() const { return m_status == Authenticated && m_token.has_value(); }

    QString errorMessage() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    bool hasUserInfo() const { return bool(m_userInfo); }
    QString displayName() const { return m_userInfo ? m_userInfo->displayName() : QString(); }
    // Comes from the record, not from the remembered m_phonenum, so it is empty without a record
    // even if a number is remembered.
    QString phonenum() const { return m_userInfo ? m_userInfo->phonenum() : QString(); }

    QCoro::Task<void> tryAutoLogin();
    QCoro::Task<void> fetchUserInfo();
    QCoro::Task<void> login(QString phonenum, QString password);
    QCoro::Task<void> loginWithCode(QString phonenum, QString code);
    QCoro::Task<void> sendVerificationCode(QString phonenum);
    QCoro::Task<void> findAccountAndUpdate(QString authorizationCode, QString newPhone, QString code,
                                           QString newPassword);
    QCoro::Task<bool> triggerRefreshSession();
    QCoro::Task<void> logout();

    PreferenceStore& preferences() { return *m_preferences; }
    CredentialStore& credentials() { return *m_credentials; }

  signals:
    // Every listener is called once, synchronously, when any of status, error, record or token changed.
    void changed();

  private:
    // An argument left out clears its field: _updateStatus(Unauthenticated) drops error, token and
    // record.
    void _updateStatus(Status status, std::optional<QString> error = std::nullopt,
                       std::optional<QString> token = std::nullopt, UserInfoPtr userInfo = nullptr);
    QCoro::Task<void> _saveSession(QString token, UserInfoPtr record, QString phonenum, QString password);
    QCoro::Task<void> _saveSessionInfo(QString token, UserInfoPtr record, QString phonenum);
    QCoro::Task<void> _clearSession();
    QCoro::Task<void> _clearAuthData();
    QCoro::Task<void> _attemptSessionRefresh();
    // Parameters are copies because the coroutine outlives the call expression's temporaries, and
    // because callers pass m_password, which this method replaces.
    QCoro::Task<void> adoptSession(QJsonObject data, QString phonenum, std::optional<QString> password);
    QCoro::Task<void> moveSecretsOutOfPreferences();

    void setToken(std::optional<QString> token);
    void setPassword(std::optional<QString> password);

    std::unique_ptr<PreferenceStore> m_preferences;
    std::unique_ptr<CredentialStore> m_credentials;

    Status m_status = Unknown;
    std::optional<QString> m_token;
    UserInfoPtr m_userInfo;
    std::optional<QString> m_error;

    // What a silent renewal needs. Changes to these two emit no signal, and m_password is written
    // only through setPassword.
    std::optional<QString> m_phonenum;
    std::optional<QString> m_password;
};

using AuthStatus = AuthProvider::Status;

} // namespace velmora
