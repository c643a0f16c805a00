import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The window's snack bar: SnackBarHub's messages one at a time at the bottom, above dialogs, each with its optional
// action. The hub keeps the queue and the time.
Popup {
    id: bar
    objectName: "snackBar"

    readonly property string text: SnackBarHub.text
    readonly property string tone: SnackBarHub.tone
    readonly property string actionText: SnackBarHub.actionText

    visible: SnackBarHub.showing

    parent: Overlay.overlay
    z: 1000
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 24 : 0
    width: Math.min(560, parent ? parent.width - 32 : 560)
    padding: 0

    background: Rectangle {
        radius: 6
        color: bar.tone === "success" ? "#2e7d32" : bar.tone === "error" ? "#c62828" : "#323232"
    }

    contentItem: RowLayout {
        spacing: 8
        Label {
            objectName: "snackBarText"
            Layout.fillWidth: true
            Layout.margins: 14
            text: bar.text
            // Messages carry service texts and links: shown as written, never as markup.
            textFormat: Text.PlainText
            color: "white"
            wrapMode: Text.Wrap
            font.pixelSize: 14
        }
        Button {
            visible: bar.actionText !== ""
            flat: true
            text: bar.actionText
            Material.foreground: Theme.primaryContainer
            // The message shown when the button went down, not whichever is shown when it comes up.
            property int pressedSerial: -1
            onPressed: pressedSerial = SnackBarHub.serial
            onClicked: {
                SnackBarHub.runAction(pressedSerial >= 0 ? pressedSerial : SnackBarHub.serial)
                pressedSerial = -1
            }
        }
    }
}
