/*
 * Checks the sign-in form, requests a verification code and performs the sign-in. A submit runs
 * validate first, and the auth provider is called only when no field has an error. The provider's
 * status after the call then decides between closing the dialog and showing a message. Switching
 * tabs resets what belongs to the form being left, while the phone number is kept for both.
 */
#include "login_dialog.h"
#include "navigator.h"

namespace velmora {

LoginDialogState::FieldErrors LoginDialogState::validate(bool codeForm, const QString& phone, const QString& password,
                                                         const QString& code) {
    FieldErrors errors;
    if (phone.trimmed().isEmpty())
        errors.phone = codeForm ? QStringLiteral("手机号不能为空") : QStringLiteral("手机号或授权码不能为空");
    if (codeForm) {
        const QString trimmed = code.trimmed();
        if (trimmed.isEmpty())
            errors.code = QStringLiteral("验证码不能为空");
        else if (trimmed.size() != 6)
            errors.code = QStringLiteral("验证码应为6位数字");
    } else if (password.isEmpty()) {
        errors.password = QStringLiteral("密码不能为空");
    }
    return errors;
}

void LoginDialogState::selectTab(int index) {
    const bool codeForm = index == CodeTab;
    if (codeForm == m_isCodeLogin)
        return;
    m_isCodeLogin = codeForm;
    setErrorMessage({});
    m_errors = {};
    if (codeForm) {
        m_password.clear();
    } else {
        m_code.clear();
        // Stopping also makes a resend possible again, so returning to the code form starts
        // without a running wait.
        countdown().stop();
    }
    emit fieldsChanged();
    emit stateChanged();
}

void LoginDialogState::toggleObscurePassword() {
    m_obscurePassword = !m_obscurePassword;
    emit stateChanged();
}

void LoginDialogState::_sendVerificationCode() {
    sendCode(m_phone, QStringLiteral("请输入手机号"), QStringLiteral("验证码已发送"));
}

void LoginDialogState::_submitLogin() {
    submit();
}

QCoro::Task<void> LoginDialogState::submit() {
    // The dialog may be destroyed while the sign-in is awaited, so members may be touched
    // afterwards only once this pointer is checked.
    QPointer<LoginDialogState> self(this);
    if (isLoading() || !auth())
        co_return;
    m_errors = validate(m_isCodeLogin, m_phone, m_password, m_code);
    emit stateChanged();
    if (m_errors.any())
        co_return;
    // Set before the await, so a second submit in the meantime returns at the first check.
    setLoading(true);
    setErrorMessage({});
    QPointer<AuthProvider> provider = auth();
    const QString phone = m_phone.trimmed();
    if (m_isCodeLogin)
        co_await provider->loginWithCode(phone, m_code.trimmed());
    else
        co_await provider->login(phone, m_password.trimmed());
    if (!self || !provider)
        co_return;
    if (provider->status() == AuthStatus::Authenticated) {
        setLoading(false);
        // Loading has ended by now, and nothing of this object is used after the signal.
        emit closeRequested();
        co_return;
    }
    if (provider->status() == AuthStatus::Error)
        setErrorMessage(provider->error().value_or(QStringLiteral("登录失败，请重试")));
    else
        setErrorMessage(QStringLiteral("登录状态未知，请稍后重试"));
    setLoading(false);
}

void LoginDialogState::_navigateToFindAccountDialog() {
    emit closeRequested();
    // A tap outside does not close the recovery dialog.
    Navigator::instance()->openFindAccountDialog();
}

} // namespace velmora
