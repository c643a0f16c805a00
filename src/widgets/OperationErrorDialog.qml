import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// "操作失败" with the failure's message; "确定" or a tap outside closes it.
Dialog {
    id: dialog
    objectName: "operationErrorDialog"
    property string message

    function show(text: string) {
        message = text
        open()
    }

    parent: Overlay.overlay
    // Above the sheet and the image preview, from which downloads and their failures start.
    z: 2
    anchors.centerIn: parent
    width: Math.min(460, parent ? parent.width - 48 : 460)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    header: RowLayout {
        spacing: 8
        MaterialIcon {
            Layout.leftMargin: 24
            Layout.topMargin: 20
            name: "error"
            color: "#d32f2f"
        }
        Label {
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: "操作失败"
            font.pixelSize: 20
        }
    }

    contentItem: Label {
        objectName: "operationErrorMessage"
        text: dialog.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 15
    }

    footer: DialogButtonBox {
        Button {
            objectName: "errorOkButton"
            text: "确定"
            flat: true
            onClicked: dialog.close()
        }
    }
}
