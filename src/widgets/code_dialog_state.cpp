/*
 * Sends verification codes and holds the state a code dialog displays. Countdown, error and
 * loading changes all go out through stateChanged, so bindings refresh together. A send marks
 * itself busy, awaits the provider, then starts the countdown on success or stops it on failure.
 */
#include "code_dialog_state.h"

#include "services/api_service.h"

namespace velmora {

CodeDialogState::CodeDialogState(QObject* parent) : QObject(parent) {
    connect(&m_countdown, &ResendCountdown::changed, this, &CodeDialogState::stateChanged);
}

void CodeDialogState::setAuth(AuthProvider* auth) {
    if (m_auth == auth)
        return;
    m_auth = auth;
    emit authChanged();
}

QString CodeDialogState::sendButtonText() const {
    if (m_countdown.canResend())
        return QStringLiteral("发送验证码");
    return QString::number(m_countdown.countdown()) + QStringLiteral("s 后重发");
}

void CodeDialogState::setErrorMessage(const QString& message) {
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit stateChanged();
}

void CodeDialogState::setLoading(bool loading) {
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit stateChanged();
}

// Parameters are taken by value so that they live in the coroutine's frame across the wait.
QCoro::Task<void> CodeDialogState::sendCode(QString phone, QString emptyPhoneText, QString sentText) {
    QPointer<CodeDialogState> self(this);
    phone = phone.trimmed();
    if (phone.isEmpty()) {
        emit snackBar(emptyPhoneText, 2000, QStringLiteral("info"));
        co_return;
    }
    // A second call during a running send is dropped silently.
    if (m_isSendingCode || !m_auth)
        co_return;
    m_isSendingCode = true;
    m_errorMessage.clear();
    emit stateChanged();
    std::optional<QString> failure;
    try {
        co_await m_auth->sendVerificationCode(phone);
    } catch (const ApiException& e) {
        failure = e.message();
    }
    // The dialog may have closed during the wait, so no member is touched before this check.
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = *failure;
        m_countdown.stop();
    } else {
        emit snackBar(sentText, 2000, QStringLiteral("success"));
        m_countdown.start();
    }
    m_isSendingCode = false;
    emit stateChanged();
}

} // namespace velmora
