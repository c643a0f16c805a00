import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A running download: a bar and its percentage, and "取消". Not dismissed by a tap outside.
Dialog {
    id: dialog
    objectName: "downloadProgressDialog"
    property real progress: 0
    property string percentText
    signal cancel

    parent: Overlay.overlay
    // Above the sheet and the image preview, from which downloads and their failures start.
    z: 2
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 48 : 400)
    modal: true
    closePolicy: Popup.NoAutoClose
    title: "正在下载文件..."

    contentItem: ColumnLayout {
        spacing: 15
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 10
            radius: 5
            color: "#e0e0e0"
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, dialog.progress))
                height: parent.height
                radius: 5
                color: Theme.primary
            }
            Accessible.role: Accessible.ProgressBar
            Accessible.name: dialog.percentText
        }
        Label {
            objectName: "downloadPercent"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.percentText
            font.pixelSize: 14
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "downloadCancelButton"
            text: "取消"
            flat: true
            onClicked: dialog.cancel()
        }
    }
}
