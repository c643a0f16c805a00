import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// The send button of a code field: a ring while sending, then the countdown.
Button {
    id: button
    property var dialogState
    objectName: "sendCodeButton"
    enabled: dialogState.canSend
    highlighted: enabled
    implicitWidth: 124
    // "60s 后重发": Material buttons would capitalise the s.
    font.capitalization: Font.MixedCase
    text: dialogState.isSendingCode ? "" : dialogState.sendButtonText
    Accessible.name: dialogState.isSendingCode ? "正在发送验证码" : dialogState.sendButtonText
    ProgressRing {
        anchors.centerIn: parent
        size: 18
        strokeWidth: 2
        color: Theme.primary
        visible: button.dialogState.isSendingCode
    }
}
