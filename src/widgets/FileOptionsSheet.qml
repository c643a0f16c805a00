pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The options of one file, from the bottom of the window: its header, its web viewer link (QR code, link,
// access password) and its actions. Choosing an action closes the sheet first.
Drawer {
    id: sheet
    objectName: "fileOptionsSheet"
    property var file: ({})
    signal actionChosen(string action)
    signal copyPassword(string password)

    function show(next: var) {
        file = next
        open()
    }

    edge: Qt.BottomEdge
    width: parent ? Math.min(parent.width, 640) : 640
    x: parent ? (parent.width - width) / 2 : 0
    height: Math.min(content.implicitHeight + 16, parent ? parent.height * 0.9 : 600)
    modal: true
    interactive: opened

    background: Rectangle {
        color: Theme.surfaceContainerLowest
        radius: 16
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 16
            color: parent.color
        }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            id: content
            width: parent.width
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 14
                MaterialIcon {
                    name: sheet.file.icon || ""
                    size: 36
                    color: sheet.file.iconColor || Theme.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "sheetFileName"
                        Layout.fillWidth: true
                        text: sheet.file.name || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 16
                        font.weight: Font.Medium
                    }
                    Label {
                        text: sheet.file.details || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Theme.grey600
                    }
                }
            }

            MenuSeparator {
                Layout.fillWidth: true
            }

            // The web viewer link, centred in the sheet.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: sheet.width
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 6
                QrCode {
                    id: qr
                    objectName: "qrCode"
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 160
                    implicitHeight: 160
                    text: sheet.file.link || ""
                    margin: 10
                    Accessible.role: Accessible.Graphic
                    Accessible.name: valid ? "二维码" : "无法生成二维码"
                    Label {
                        anchors.centerIn: parent
                        visible: !qr.valid
                        text: "无法生成二维码"
                        color: Theme.grey600
                    }
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "扫描二维码进行访问"
                    font.pixelSize: 12
                    color: Theme.grey600
                }
                TextEdit {
                    objectName: "viewerLink"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: sheet.width - 32
                    horizontalAlignment: TextEdit.AlignHCenter
                    text: sheet.file.link || ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.pixelSize: 11
                    color: "#607d8b"
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "访问链接"
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    spacing: 4
                    visible: (sheet.file.password || "") !== ""
                    Label {
                        text: "访问密码: "
                        font.pixelSize: 13
                        color: Theme.grey600
                    }
                    TextEdit {
                        objectName: "accessPassword"
                        text: sheet.file.password || ""
                        readOnly: true
                        selectByMouse: true
                        font.pixelSize: 13
                        font.bold: true
                        color: "#00897b"
                        Accessible.role: Accessible.EditableText
                        Accessible.name: "访问密码"
                    }
                    ToolButton {
                        objectName: "copyPasswordButton"
                        Accessible.name: "复制密码"
                        ToolTip.visible: hovered
                        ToolTip.text: "复制密码"
                        implicitWidth: 32
                        implicitHeight: 32
                        onClicked: sheet.copyPassword(sheet.file.password)
                        contentItem: MaterialIcon {
                            name: "content_copy"
                            size: 16
                        }
                    }
                }
                Label {
                    objectName: "noPassword"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    visible: (sheet.file.password || "") === ""
                    text: "无访问密码"
                    font.pixelSize: 13
                    font.italic: true
                    color: Theme.grey600
                }
            }

            MenuSeparator {
                Layout.fillWidth: true
            }

            Repeater {
                model: sheet.file.actions || []
                ItemDelegate {
                    id: actionRow
                    // One of the file's actions: {action, label, icon}.
                    required property var modelData
                    objectName: "sheetAction_" + modelData.action
                    Layout.fillWidth: true
                    text: modelData.label
                    Accessible.name: modelData.label
                    contentItem: RowLayout {
                        spacing: 16
                        MaterialIcon {
                            name: actionRow.modelData.icon
                            color: Theme.surfaceVariantText
                        }
                        Label {
                            Layout.fillWidth: true
                            text: actionRow.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                        }
                    }
                    onClicked: {
                        const chosen = modelData.action
                        sheet.close()
                        sheet.actionChosen(chosen)
                    }
                }
            }
        }
    }
}
