/*
 * Holds what the recovery form shows and edits. QML writes the five input fields straight into
 * their members, while the error texts are read-only and come from one FieldErrors value that
 * submit replaces as a whole. Editing a field therefore leaves its old error in place until the
 * next submit. Loading, the general error message and sending the code come from CodeDialogState.
 */
#pragma once

#include "code_dialog_state.h"

namespace velmora {

// State of the account-recovery dialog: a new login phone and password for an enterprise account.
class FindAccountDialogState : public velmora::CodeDialogState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString authCode MEMBER m_authCode NOTIFY fieldsChanged)
    Q_PROPERTY(QString newPhone MEMBER m_newPhone NOTIFY fieldsChanged)
    Q_PROPERTY(QString code MEMBER m_code NOTIFY fieldsChanged)
    Q_PROPERTY(QString newPassword MEMBER m_newPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirmPassword MEMBER m_confirmPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY stateChanged)
    Q_PROPERTY(bool obscureConfirmPassword READ obscureConfirmPassword NOTIFY stateChanged)
    Q_PROPERTY(QString authCodeError READ authCodeError NOTIFY stateChanged)
    Q_PROPERTY(QString newPhoneError READ newPhoneError NOTIFY stateChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY stateChanged)
    Q_PROPERTY(QString newPasswordError READ newPasswordError NOTIFY stateChanged)
    Q_PROPERTY(QString confirmPasswordError READ confirmPasswordError NOTIFY stateChanged)

  public:
    // The order of the members matters: submit fills this struct by position.
    struct Fields {
        QString authCode, newPhone, code, newPassword, confirmPassword;
    };
    // An empty string means that the field is valid. A new field has to be added to any() too, or
    // its error would not stop submit.
    struct FieldErrors {
        QString authCode, newPhone, code, newPassword, confirmPassword;
        bool any() const {
            return !authCode.isEmpty() || !newPhone.isEmpty() || !code.isEmpty() || !newPassword.isEmpty() ||
                   !confirmPassword.isEmpty();
        }
        bool operator==(const FieldErrors&) const = default;
    };
    static FieldErrors validate(const Fields& fields);

    explicit FindAccountDialogState(QObject* parent = nullptr) : CodeDialogState(parent) {}

    bool obscurePassword() const { return m_obscurePassword; }
    bool obscureConfirmPassword() const { return m_obscureConfirmPassword; }
    QString authCodeError() const { return m_errors.authCode; }
    QString newPhoneError() const { return m_errors.newPhone; }
    QString codeError() const { return m_errors.code; }
    QString newPasswordError() const { return m_errors.newPassword; }
    QString confirmPasswordError() const { return m_errors.confirmPassword; }

    void setFields(const Fields& f);

    Q_INVOKABLE void toggleObscurePassword();
    Q_INVOKABLE void toggleObscureConfirmPassword();
    Q_INVOKABLE void _sendFindAccountVerificationCode();
    Q_INVOKABLE void _submitFindAccount();

    // Runs on its own after _submitFindAccount drops the returned task; a call made while a
    // request is loading returns without doing anything.
    QCoro::Task<void> submit();

  signals:
    void fieldsChanged();

  private:
    QString m_authCode, m_newPhone, m_code, m_newPassword, m_confirmPassword;
    bool m_obscurePassword = true;
    bool m_obscureConfirmPassword = true;
    // Starts with no errors, so an untouched form shows none before its first submit.
    FieldErrors m_errors;
};

} // namespace velmora
