pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The target sub-folder of a move; "取消" or a tap outside chooses none.
Dialog {
    id: dialog
    objectName: "folderSelectionDialog"
    property var candidates: []
    signal chosen(string folder)

    function ask(names: var) {
        candidates = names
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 48 : 400)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "选择目标子文件夹"

    // The one child of the content area: the dialog takes its implicit size.
    ListView {
        anchors.fill: parent
        implicitHeight: Math.min(contentHeight, 360)
        clip: true
        model: dialog.candidates
        delegate: ItemDelegate {
            id: folderRow
            required property string modelData
            width: ListView.view.width
            text: modelData
            Accessible.name: modelData
            icon.source: ""
            contentItem: RowLayout {
                spacing: 12
                MaterialIcon {
                    name: "folder"
                    color: "#009688"
                }
                Label {
                    Layout.fillWidth: true
                    text: folderRow.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                }
            }
            onClicked: {
                dialog.close()
                dialog.chosen(modelData)
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            text: "取消"
            flat: true
            onClicked: dialog.close()
        }
    }
}
