/*
 * Takes the account-recovery form from its input check to the hand-over to sign-in. validate turns
 * the field texts into error texts without touching the dialog's state; submit stores these, stops
 * if there are any, and otherwise awaits the account request with the loading flag set. A failure
 * puts up its message and does not ask for the dialog to close; a success announces itself,
 * requests the close and then opens the login dialog.
 */
#include "find_account_dialog.h"

#include "navigator.h"
#include "services/api_service.h"

namespace velmora {

// The new password and its confirmation are trimmed like the sign-in form trims the password, so that the
// password set here is the one the sign-in form sends.
FindAccountDialogState::FieldErrors FindAccountDialogState::validate(const Fields& f) {
    FieldErrors e;
    if (f.authCode.trimmed().isEmpty())
        e.authCode = QStringLiteral("企业授权码不能为空");
    if (f.newPhone.trimmed().isEmpty())
        e.newPhone = QStringLiteral("登录手机号不能为空");
    const QString code = f.code.trimmed();
    if (code.isEmpty())
        e.code = QStringLiteral("验证码不能为空");
    else if (code.size() != 6)
        e.code = QStringLiteral("验证码应为6位数字");
    const QString password = f.newPassword.trimmed();
    if (password.isEmpty())
        e.newPassword = QStringLiteral("新密码不能为空");
    else if (password.size() < 6)
        e.newPassword = QStringLiteral("密码长度至少为6位");
    const QString confirmation = f.confirmPassword.trimmed();
    if (confirmation.isEmpty())
        e.confirmPassword = QStringLiteral("确认密码不能为空");
    else if (confirmation != password)
        e.confirmPassword = QStringLiteral("两次输入的密码不一致");
    return e;
}

// Assigns all five fields before the one signal, so a listener does not see a half-filled form.
void FindAccountDialogState::setFields(const Fields& f) {
    m_authCode = f.authCode;
    m_newPhone = f.newPhone;
    m_code = f.code;
    m_newPassword = f.newPassword;
    m_confirmPassword = f.confirmPassword;
    emit fieldsChanged();
}

void FindAccountDialogState::toggleObscurePassword() {
    m_obscurePassword = !m_obscurePassword;
    emit stateChanged();
}

void FindAccountDialogState::toggleObscureConfirmPassword() {
    m_obscureConfirmPassword = !m_obscureConfirmPassword;
    emit stateChanged();
}

void FindAccountDialogState::_sendFindAccountVerificationCode() {
    sendCode(m_newPhone, QStringLiteral("请输入新手机号"), QStringLiteral("验证码已发送至新手机号"));
}

void FindAccountDialogState::_submitFindAccount() {
    submit();
}

QCoro::Task<void> FindAccountDialogState::submit() {
    // The dialog can be destroyed while the request is awaited. After the co_await no member may
    // be touched until this pointer has been checked.
    QPointer<FindAccountDialogState> self(this);
    if (isLoading() || !auth())
        co_return;
    // Filled by position: all five are strings, so a changed order would still compile and check
    // the wrong fields.
    m_errors = validate({m_authCode, m_newPhone, m_code, m_newPassword, m_confirmPassword});
    emit stateChanged();
    if (m_errors.any())
        co_return;
    setLoading(true);
    setErrorMessage({});
    std::optional<QString> failure;
    try {
        co_await auth()->findAccountAndUpdate(m_authCode.trimmed(), m_newPhone.trimmed(), m_code.trimmed(),
                                              m_newPassword.trimmed());
    } catch (const ApiException& e) {
        // Kept in a local for now, because showing it needs members and the dialog may already be
        // gone.
        failure = e.message();
    }
    if (!self)
        co_return;
    setLoading(false);
    if (failure) {
        setErrorMessage(*failure);
        co_return;
    }
    emit snackBar(QStringLiteral("账号信息更新成功！欢迎登录"), 4000, QStringLiteral("success"));
    emit closeRequested();
    Navigator::instance()->openLoginDialog(true);
}

} // namespace velmora
