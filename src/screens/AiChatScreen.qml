import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The AI environmental expert chat.
Page {
    id: page
    objectName: "aiChatScreen"
    Accessible.role: Accessible.Pane
    Accessible.name: "AI 环保专家"

    header: ToolBar {
        Material.background: Theme.surface
        Material.elevation: 1
        RowLayout {
            anchors.fill: parent
            ToolButton {
                Accessible.name: "返回"
                onClicked: Navigator.back()
                contentItem: MaterialIcon {
                    name: "arrow_back"
                }
            }
            Label {
                Layout.fillWidth: true
                text: "AI 环保专家"
                font.pixelSize: 20
            }
        }
    }
}
