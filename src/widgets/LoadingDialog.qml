import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A progress circle and a message while an archive operation runs; no buttons, not dismissed by a tap outside.
Dialog {
    id: dialog
    objectName: "loadingDialog"
    property string message

    parent: Overlay.overlay
    // Above the sheet and the image preview, from which downloads and their failures start.
    z: 2
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.NoAutoClose

    contentItem: RowLayout {
        spacing: 20
        BusyIndicator {
            running: dialog.visible
        }
        Label {
            objectName: "loadingMessage"
            text: dialog.message
            font.pixelSize: 15
        }
    }
}
