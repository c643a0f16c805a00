/*
 * Holds the fields, the chosen form and the field errors of the sign-in dialog, and exposes them
 * to QML. Two signals split the updates: fieldsChanged covers the typed text, stateChanged the
 * form choice, password visibility and errors. Field errors are computed on submit and stay until
 * the next submit or tab change, so typing alone does not clear them.
 */
#pragma once

#include "code_dialog_state.h"

namespace velmora {

// State of the sign-in dialog: password and code forms, their checks on submit, and the sign-in itself.
class LoginDialogState : public velmora::CodeDialogState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int tabIndex READ tabIndex WRITE selectTab NOTIFY stateChanged)
    Q_PROPERTY(bool isCodeLogin READ isCodeLogin NOTIFY stateChanged)
    Q_PROPERTY(QString phone MEMBER m_phone NOTIFY fieldsChanged)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY fieldsChanged)
    Q_PROPERTY(QString code MEMBER m_code NOTIFY fieldsChanged)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY stateChanged)
    Q_PROPERTY(QString phoneError READ phoneError NOTIFY stateChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY stateChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY stateChanged)

  public:
    enum Tab { PasswordTab = 0, CodeTab = 1 };

    // One message per field; an empty string means the field passed.
    struct FieldErrors {
        QString phone;
        QString password;
        QString code;
        bool any() const { return !phone.isEmpty() || !password.isEmpty() || !code.isEmpty(); }
        bool operator==(const FieldErrors&) const = default;
    };
    // Works on its arguments alone, so it can be called without a dialog. The phone and the code
    // are judged trimmed: " 123456 " counts as six characters and passes.
    static FieldErrors validate(bool codeForm, const QString& phone, const QString& password, const QString& code);

    explicit LoginDialogState(QObject* parent = nullptr) : CodeDialogState(parent) {}

    int tabIndex() const { return m_isCodeLogin ? CodeTab : PasswordTab; }
    bool isCodeLogin() const { return m_isCodeLogin; }
    bool obscurePassword() const { return m_obscurePassword; }
    QString phoneError() const { return m_errors.phone; }
    QString passwordError() const { return m_errors.password; }
    QString codeError() const { return m_errors.code; }

    // The C++ setters emit even when the value is unchanged. QML writes the member through the
    // property and does not pass through here.
    void setPhone(const QString& v) {
        m_phone = v;
        emit fieldsChanged();
    }
    void setPassword(const QString& v) {
        m_password = v;
        emit fieldsChanged();
    }
    void setCode(const QString& v) {
        m_code = v;
        emit fieldsChanged();
    }
    QString phone() const { return m_phone; }
    QString password() const { return m_password; }
    QString code() const { return m_code; }

    // Called when a tab change has completed.
    Q_INVOKABLE void selectTab(int index);
    Q_INVOKABLE void toggleObscurePassword();
    Q_INVOKABLE void _sendVerificationCode();
    Q_INVOKABLE void _submitLogin();
    Q_INVOKABLE void _navigateToFindAccountDialog();

    // Does nothing while a sign-in is running or when there is no auth provider.
    QCoro::Task<void> submit();

  signals:
    void fieldsChanged();

  private:
    // The dialog starts on the code form, so tabIndex is 1 at first.
    bool m_isCodeLogin = true;
    bool m_obscurePassword = true;
    QString m_phone;
    QString m_password;
    QString m_code;
    FieldErrors m_errors;
};

} // namespace velmora
