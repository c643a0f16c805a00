import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The window's snack bar: one message at a time at the bottom, above dialogs, with an optional action.
Popup {
    id: bar
    objectName: "snackBar"

    property string text
    property string tone: "info"
    property string actionText

    // Shows text for durationMs; tone "success" is green, "error" red, anything else dark grey.
    function show(message: string, durationMs: int, toneName: string, actionLabel: string) {
        text = message
        tone = toneName || "info"
        actionText = actionLabel || ""
        hideTimer.interval = durationMs > 0 ? durationMs : 4000
        open()
        hideTimer.restart()
    }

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
            onClicked: {
                SnackBarHub.runAction()
                bar.close()
            }
        }
    }

    Connections {
        target: SnackBarHub
        function onShowRequested(text: string, durationMs: int, tone: string, actionText: string) {
            bar.show(text, durationMs, tone, actionText)
        }
    }

    Timer {
        id: hideTimer
        onTriggered: bar.close()
    }
}
