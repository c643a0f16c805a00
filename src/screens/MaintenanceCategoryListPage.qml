pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

Page {
    id: page
    objectName: "maintenancePage"
    Accessible.role: Accessible.Pane
    Accessible.name: "维护 - 环保管理台账"

    MaintenanceCategoryListPageState {
        id: maintenanceState
        objectName: "maintenancePageState"
        auth: Session
        onCloseRequested: Navigator.back()
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
    }

    // Signed out: after the first frame, leave (when there is a page below) and ask to sign in.
    Timer {
        interval: 0
        running: !maintenanceState.signedIn
        onTriggered: maintenanceState.leaveWhenSignedOut(page.StackView.view !== null && page.StackView.index > 0)
    }

    header: ToolBar {
        visible: maintenanceState.signedIn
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
                text: "维护 - 环保管理台账"
                font.pixelSize: 20
                elide: Text.ElideRight
            }
        }
    }

    Label {
        visible: !maintenanceState.signedIn
        anchors.centerIn: parent
        text: "需要登录"
        font.pixelSize: 18
    }

    // Opens the archive search, where the query is typed (a click, Enter or Space).
    TextField {
        id: searchLauncher
        objectName: "archiveSearchField"
        visible: maintenanceState.signedIn
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        readOnly: true
        placeholderText: "搜索文件"
        Accessible.name: "搜索文件"
        leftPadding: 44
        onPressed: Navigator.openFileSearch(true)
        Keys.onReturnPressed: Navigator.openFileSearch(true)
        Keys.onEnterPressed: Navigator.openFileSearch(true)
        Keys.onSpacePressed: Navigator.openFileSearch(true)
        MaterialIcon {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: "search"
            size: 22
            color: Theme.grey600
        }
    }

    ListView {
        objectName: "categoryList"
        visible: maintenanceState.signedIn
        anchors.top: searchLauncher.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: maintenanceState.categories
        delegate: ItemDelegate {
            id: row
            required property var modelData
            required property int index
            width: ListView.view.width
            height: 56
            focusPolicy: Qt.StrongFocus
            Accessible.name: modelData.title
            onClicked: maintenanceState.openCategory(row.index)
            Keys.onReturnPressed: maintenanceState.openCategory(row.index)
            Keys.onEnterPressed: maintenanceState.openCategory(row.index)
            contentItem: RowLayout {
                spacing: 16
                MaterialIcon {
                    name: row.modelData.icon
                    color: Theme.primary
                }
                Label {
                    Layout.fillWidth: true
                    text: row.modelData.title
                    font.pixelSize: 16
                }
                MaterialIcon {
                    name: "arrow_forward_ios"
                    size: 16
                    color: "#9e9e9e"
                }
            }
            // Dividers separate rows: none under the last.
            Rectangle {
                objectName: "rowDivider"
                visible: row.index < row.ListView.view.count - 1
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.right: parent.right
                height: 1
                color: Theme.outlineVariant
            }
        }
    }
}
