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
    text: dialogState.isSendingCode ? "" : dialogState.sendButtonText
    BusyIndicator {
        anchors.centerIn: parent
        width: 20
        height: 20
        visible: button.dialogState.isSendingCode
        running: visible
    }
}
