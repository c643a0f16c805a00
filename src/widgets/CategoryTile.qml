import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// An icon above a name, a button named by its title. An active tile is raised (a shadow line below it) with a
// coloured icon; an inactive one is flat, dimmed to 60% and grey, and cannot be pressed. The change animates over
// 300 ms. Reachable by Tab; Space or Enter presses it.
AbstractButton {
    id: tile
    property string title
    property string iconName
    property bool active: true
    property color iconColor: Theme.primary
    signal tapped

    enabled: active
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    height: width / 1.34
    opacity: active ? 1.0 : 0.6
    text: title
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: tile.tapped()
    onClicked: tile.tapped()
    Keys.onReturnPressed: tile.tapped()
    Keys.onEnterPressed: tile.tapped()

    Behavior on opacity {
        NumberAnimation {
            duration: 300
        }
    }

    background: Item {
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
            color: tile.active ? (tile.hovered || tile.pressed ? Theme.surfaceContainerLow : Theme.surfaceContainerLowest)
                               : Theme.surfaceContainer
            border.color: tile.visualFocus ? Theme.primary : tile.active ? Theme.outlineVariant : "transparent"
            border.width: tile.visualFocus ? 2 : 1
            Behavior on color {
                ColorAnimation {
                    duration: 300
                }
            }
        }
    }

    contentItem: Item {
        ColumnLayout {
            anchors.centerIn: parent
            width: parent.width - 12
            spacing: 6
            MaterialIcon {
                Layout.alignment: Qt.AlignHCenter
                name: tile.iconName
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
                Accessible.ignored: true
            }
        }
    }

    HoverHandler {
        cursorShape: tile.active ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
