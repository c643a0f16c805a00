import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// An optional new base name for an upload; the extension stays as it is. Not dismissed by a tap outside.
Dialog {
    id: dialog
    objectName: "renameDialog"
    property var request: ({})
    signal answered(var request, string text, bool keepOriginal)

    function ask(next: var) {
        request = next
        nameField.text = next.base
        open()
        nameField.forceActiveFocus()
        nameField.selectAll()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(460, parent ? parent.width - 48 : 460)
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    title: "重命名文件 (可选)"

    // The one child of the content area: the dialog takes its implicit size.
    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Label {
            text: "新文件名"
            font.pixelSize: 12
            color: Theme.primary
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            TextField {
                id: nameField
                objectName: "renameField"
                Layout.fillWidth: true
                placeholderText: "输入新文件名 (不含后缀)"
                Accessible.name: "新文件名"
                onAccepted: okButton.clicked()
            }
            Label {
                visible: dialog.request.extension !== undefined && dialog.request.extension !== ""
                text: dialog.request.extension || ""
                font.pixelSize: 15
                color: Theme.grey600
            }
        }
        Label {
            objectName: "suffixNote"
            Layout.fillWidth: true
            text: dialog.request.suffixNote || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Theme.grey600
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "keepNameButton"
            text: "使用原名"
            flat: true
            onClicked: {
                dialog.close()
                dialog.answered(dialog.request, "", true)
            }
        }
        Button {
            id: okButton
            objectName: "renameOkButton"
            text: "确定"
            flat: true
            onClicked: {
                dialog.close()
                dialog.answered(dialog.request, nameField.text, false)
            }
        }
    }
}
