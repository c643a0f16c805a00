import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// An icon above a name. An inactive tile is flat, dimmed to 60% and grey; the change animates over 300 ms.
Pane {
    id: tile
    property string title
    property string icon
    property bool active: true
    property color iconColor: Theme.primary
    signal tapped

    height: width / 1.34
    padding: 6
    opacity: active ? 1.0 : 0.6
    Material.elevation: active ? 2 : 0
    Material.background: active ? Theme.surfaceContainerLowest : Theme.surfaceContainer
    Behavior on opacity {
        NumberAnimation {
            duration: 300
        }
    }
    Behavior on Material.elevation {
        NumberAnimation {
            duration: 300
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width
        spacing: 6
        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            name: tile.icon
            size: 38
            color: tile.active ? tile.iconColor : "#9e9e9e"
            Behavior on color {
                ColorAnimation {
                    duration: 300
                }
            }
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: tile.title
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 13
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: tile.active
        cursorShape: tile.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.tapped()
    }
}
