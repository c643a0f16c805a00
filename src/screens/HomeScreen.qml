import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

Page {
    id: page
    objectName: "homeScreen"

    HomeScreenState {
        id: homeState
        objectName: "homeScreenState"
        auth: authProvider
    }

    header: ToolBar {
        Material.background: Theme.surface
        Material.elevation: 0
        height: 64

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 12

            MaterialIcon {
                name: "business"
                size: 40
                color: Theme.primary
            }
            Item { Layout.fillWidth: true }
            ColumnLayout {
                spacing: 0
                Label {
                    objectName: "statusText"
                    Layout.alignment: Qt.AlignRight
                    text: homeState.statusText
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignRight
                }
                Label {
                    visible: homeState.statusError !== ""
                    Layout.alignment: Qt.AlignRight
                    text: homeState.statusError
                    font.pixelSize: 10
                    color: Theme.error
                }
            }
            Rectangle {
                width: 40
                height: 40
                radius: 20
                color: homeState.signedIn ? Theme.primary : "#9e9e9e"
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    visible: homeState.authenticating
                    running: visible
                    Material.accent: "white"
                }
                MaterialIcon {
                    anchors.centerIn: parent
                    visible: !homeState.authenticating
                    name: homeState.signedIn ? "person" : "person_off"
                    size: 22
                    color: "white"
                }
            }
        }
    }

    Label {
        anchors.centerIn: parent
        text: "首页"
        font.pixelSize: 20
        color: Theme.surfaceVariantText
    }
}
