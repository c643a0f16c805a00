import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

Dialog {
    id: dialog
    objectName: "findAccountDialog"

    readonly property alias dialogState: findState

    title: "找回企业账号"
    modal: true
    // The dialog takes the keyboard: nothing under it can be reached by Tab, Space or Enter.
    focus: true
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 32 : 480)
    // While the recovery is being sent the dialog stays, as its buttons do: closing it then would leave the user
    // without the outcome of a change the service still makes.
    closePolicy: findState.isLoading ? Popup.NoAutoClose : Popup.CloseOnEscape
    onOpened: authCodeField.input.forceActiveFocus()

    FindAccountDialogState {
        id: findState
        objectName: "findAccountDialogState"
        auth: Session
        onCloseRequested: dialog.close()
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
    }

    // The one child of the content area: the dialog takes its implicit size.
    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 6

            ErrorBanner {
                Layout.fillWidth: true
                message: findState.errorMessage
            }
            FormField {
                id: authCodeField
                Layout.fillWidth: true
                label: "企业授权码"
                icon: "vpn_key"
                text: findState.authCode
                error: findState.authCodeError
                input.onTextEdited: findState.authCode = input.text
                onSubmitted: findState._submitFindAccount()
            }
            FormField {
                Layout.fillWidth: true
                label: "登录手机号"
                icon: "phone_android"
                input.inputMethodHints: Qt.ImhDialableCharactersOnly
                text: findState.newPhone
                error: findState.newPhoneError
                input.onTextEdited: findState.newPhone = input.text
                onSubmitted: findState._submitFindAccount()
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                FormField {
                    Layout.fillWidth: true
                    label: "验证码"
                    icon: "pin"
                    input.inputMethodHints: Qt.ImhDigitsOnly
                    text: findState.code
                    error: findState.codeError
                    input.onTextEdited: findState.code = input.text
                onSubmitted: findState._submitFindAccount()
                }
                SendCodeButton {
                    Layout.alignment: Qt.AlignTop
                    dialogState: findState
                    onClicked: findState._sendFindAccountVerificationCode()
                }
            }
            FormField {
                Layout.fillWidth: true
                label: "新密码"
                icon: "lock"
                secret: findState.obscurePassword
                revealable: true
                text: findState.newPassword
                error: findState.newPasswordError
                input.onTextEdited: findState.newPassword = input.text
                onToggleReveal: findState.toggleObscurePassword()
                onSubmitted: findState._submitFindAccount()
            }
            FormField {
                Layout.fillWidth: true
                label: "确认新密码"
                icon: "lock"
                secret: findState.obscureConfirmPassword
                revealable: true
                text: findState.confirmPassword
                error: findState.confirmPasswordError
                input.onTextEdited: findState.confirmPassword = input.text
                onToggleReveal: findState.toggleObscureConfirmPassword()
                onSubmitted: findState._submitFindAccount()
            }
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            flat: true
            text: "取消"
            enabled: !findState.isLoading
            onClicked: dialog.close()
        }
        Button {
            objectName: "confirmButton"
            highlighted: true
            enabled: !findState.isLoading
            text: findState.isLoading ? "" : "确定"
            Accessible.name: "确定"
            ProgressRing {
                objectName: "confirmRing"
                anchors.centerIn: parent
                size: 18
                strokeWidth: 2
                color: "white"
                visible: findState.isLoading
            }
            onClicked: findState._submitFindAccount()
        }
    }
}
