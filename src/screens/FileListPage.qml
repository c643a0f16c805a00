import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The archive of one ledger category.
Page {
    id: page
    objectName: "fileListPage"
    Accessible.role: Accessible.Pane
    Accessible.name: page.title

    property var subfolders: []
    property bool allowEditing: false
    property string folderPath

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
                objectName: "fileListTitle"
                Layout.fillWidth: true
                text: page.title
                font.pixelSize: 20
                elide: Text.ElideRight
            }
        }
    }
}
