import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

Dialog {
    id: dialog
    objectName: "loginDialog"

    property bool closeOnOutside: false
    readonly property alias dialogState: loginState

    title: "登录到 VELMORA"
    modal: true
    // The dialog takes the keyboard: nothing under it can be reached by Tab, Space or Enter.
    focus: true
    anchors.centerIn: parent
    width: Math.min(460, parent ? parent.width - 32 : 460)
    // While signing in the dialog stays, as its buttons do, so the outcome is shown where it was asked for.
    closePolicy: loginState.isLoading ? Popup.NoAutoClose
                                      : closeOnOutside ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
                                                       : Popup.CloseOnEscape
    onOpened: phoneField.input.forceActiveFocus()

    LoginDialogState {
        id: loginState
        objectName: "loginDialogState"
        auth: Session
        onCloseRequested: dialog.close()
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
    }

    // The one child of the content area: the dialog takes its implicit size.
    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        TabBar {
            id: tabs
            Accessible.name: "登录方式"
            Layout.fillWidth: true
            // The selected tab in the primary colour, the other grey.
            Material.foreground: Theme.grey600
            currentIndex: loginState.tabIndex
            onCurrentIndexChanged: loginState.selectTab(currentIndex)
            TabButton {
                objectName: "passwordTab"
                text: "密码登录"
            }
            TabButton {
                objectName: "codeTab"
                text: "验证码登录"
            }
        }

        ErrorBanner {
            Layout.fillWidth: true
            Layout.topMargin: 8
            message: loginState.errorMessage
        }

        FormField {
            id: phoneField
            objectName: "phoneField"
            Layout.fillWidth: true
            label: "手机号"
            icon: "phone_android"
            input.inputMethodHints: Qt.ImhDialableCharactersOnly
            text: loginState.phone
            error: loginState.phoneError
            input.onTextEdited: loginState.phone = input.text
            onSubmitted: loginState._submitLogin()
        }

        FormField {
            objectName: "passwordField"
            visible: !loginState.isCodeLogin
            Layout.fillWidth: true
            label: "密码"
            icon: "lock"
            secret: loginState.obscurePassword
            revealable: true
            text: loginState.password
            error: loginState.passwordError
            input.onTextEdited: loginState.password = input.text
            onSubmitted: loginState._submitLogin()
            onToggleReveal: loginState.toggleObscurePassword()
        }

        RowLayout {
            visible: loginState.isCodeLogin
            Layout.fillWidth: true
            spacing: 8
            FormField {
                objectName: "codeField"
                Layout.fillWidth: true
                label: "验证码"
                icon: "pin"
                input.inputMethodHints: Qt.ImhDigitsOnly
                text: loginState.code
                error: loginState.codeError
                input.onTextEdited: loginState.code = input.text
            onSubmitted: loginState._submitLogin()
            }
            SendCodeButton {
                Layout.alignment: Qt.AlignTop
                dialogState: loginState
                onClicked: loginState._sendVerificationCode()
            }
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            flat: true
            text: "找回企业账号"
            enabled: !loginState.isLoading
            onClicked: loginState._navigateToFindAccountDialog()
        }
        Button {
            flat: true
            text: "取消"
            enabled: !loginState.isLoading
            onClicked: dialog.close()
        }
        Button {
            objectName: "loginButton"
            highlighted: true
            enabled: !loginState.isLoading
            text: loginState.isLoading ? "正在登录..." : "登录"
            leftPadding: 40
            onClicked: loginState._submitLogin()
            MaterialIcon {
                visible: !loginState.isLoading
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "login"
                size: 18
                color: "white"
            }
            ProgressRing {
                objectName: "loginRing"
                visible: loginState.isLoading
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                size: 18
                strokeWidth: 2
                color: "white"
            }
        }
    }
}
