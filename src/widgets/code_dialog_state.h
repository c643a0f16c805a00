#pragma once

#include "providers/auth_provider.h"
#include "resend_countdown.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// What the sign-in and account-recovery dialogs share: the error banner, the loading state, and the send button
// with its countdown. Lives exactly as long as its dialog.
class CodeDialogState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(velmora::AuthProvider* auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool isSendingCode READ isSendingCode NOTIFY stateChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
    Q_PROPERTY(QString sendButtonText READ sendButtonText NOTIFY stateChanged)

  public:
    explicit CodeDialogState(QObject* parent = nullptr);

    AuthProvider* auth() const { return m_auth; }
    void setAuth(AuthProvider* auth);

    QString errorMessage() const { return m_errorMessage; }
    bool isLoading() const { return m_isLoading; }
    bool isSendingCode() const { return m_isSendingCode; }
    bool canSend() const { return m_countdown.canResend() && !m_isSendingCode; }
    QString sendButtonText() const;

    ResendCountdown& countdown() { return m_countdown; }

  signals:
    void authChanged();
    void stateChanged();
    // A snack bar for the window: text, duration in ms, tone ("success", "error" or "info").
    void snackBar(const QString& text, int durationMs, const QString& tone);
    void closeRequested();

  protected:
    void setErrorMessage(const QString& message);
    void setLoading(bool loading);
    // Asks for a code for phone; an empty phone shows emptyPhoneText instead, success shows sentText.
    QCoro::Task<void> sendCode(QString phone, QString emptyPhoneText, QString sentText);

  private:
    QPointer<AuthProvider> m_auth;
    ResendCountdown m_countdown;
    QString m_errorMessage;
    bool m_isLoading = false;
    bool m_isSendingCode = false;
};

} // namespace velmora
