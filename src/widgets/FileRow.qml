import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// One entry of an archive page: a folder (count and arrow) or a file (date, size and a "more" mark).
ItemDelegate {
    id: row
    required property int index
    required property string name
    required property bool isFolder
    required property string subtitle
    required property string countText
    required property string fileIcon
    required property string iconColor
    // The entry animation: 0 at its start, 1 at rest.
    property real fade: 1
    property real slide: 1

    objectName: isFolder ? "folderRow" : "fileRow"
    text: name
    Accessible.name: isFolder ? "文件夹 " + name : name
    opacity: fade
    transform: Translate {
        y: (1 - row.slide) * row.height * 0.1
    }
    leftPadding: 16
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10

    contentItem: RowLayout {
        spacing: 14
        MaterialIcon {
            name: row.fileIcon
            size: 28
            color: row.iconColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 15
                font.weight: row.isFolder ? Font.Medium : Font.Normal
            }
            Label {
                Layout.fillWidth: true
                visible: !row.isFolder
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Theme.grey600
            }
        }
        Label {
            visible: row.countText !== ""
            text: row.countText
            font.pixelSize: 13
            color: Theme.grey600
        }
        MaterialIcon {
            name: row.isFolder ? "chevron_right" : "more_vert"
            size: row.isFolder ? 18 : 22
            color: Theme.grey600
        }
    }

    // The divider under every entry but the last, indented 16 on both sides.
    Rectangle {
        visible: row.index < (row.ListView.view ? row.ListView.view.count - 1 : 0)
        anchors.bottom: parent.bottom
        x: 16
        width: parent.width - 32
        height: 1
        color: Theme.outlineVariant
    }
}
