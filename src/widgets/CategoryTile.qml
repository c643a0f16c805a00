import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// An icon above a name. An active tile is raised (a shadow line below it) with a coloured icon; an inactive one is
// flat, dimmed to 60% and grey. The change animates over 300 ms.
Item {
    id: tile
    property string title
    property string icon
    property bool active: true
    property color iconColor: Theme.primary
    signal tapped

    height: width / 1.34
    opacity: active ? 1.0 : 0.6
    Behavior on opacity {
        NumberAnimation {
            duration: 300
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        radius: 10
        color: "#22000000"
        opacity: tile.active ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: 300
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: 1
        radius: 10
        color: tile.active ? (mouse.containsMouse ? Theme.surfaceContainerLow : Theme.surfaceContainerLowest)
                           : Theme.surfaceContainer
        border.color: tile.active ? Theme.outlineVariant : "transparent"
        Behavior on color {
            ColorAnimation {
                duration: 300
            }
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 12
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
        id: mouse
        anchors.fill: parent
        enabled: tile.active
        hoverEnabled: true
        cursorShape: tile.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.tapped()
    }
}
