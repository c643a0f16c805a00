import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The page behind "/file-viewer/<id>": the archive viewer serves browsers, so the client shows that notice.
Page {
    id: page
    objectName: "fileViewerPage"
    Accessible.role: Accessible.Pane
    Accessible.name: "VELMORA 文件存档"
    property alias routeName: viewerState.routeName

    FileViewerPageState {
        id: viewerState
        objectName: "fileViewerPageState"
        Component.onCompleted: start()
    }

    header: ToolBar {
        Material.background: "#e0f2f1"
        Material.elevation: 2
        Label {
            anchors.centerIn: parent
            text: "VELMORA 文件存档"
            font.pixelSize: 20
        }
    }

    Pane {
        anchors.centerIn: parent
        width: Math.min(1000, parent.width - 32)
        Material.elevation: 2
        background: Rectangle {
            radius: 12
            color: Theme.surfaceContainerLowest
            border.color: Theme.outlineVariant
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                visible: viewerState.loading
                running: visible
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                visible: !viewerState.loading && viewerState.errorMessage === ""
                text: "未找到文件信息。"
            }
            MaterialIcon {
                Layout.alignment: Qt.AlignHCenter
                visible: !viewerState.loading && viewerState.errorMessage !== ""
                name: "error"
                size: 40
                color: "#d32f2f"
            }
            Label {
                objectName: "viewerError"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: !viewerState.loading && viewerState.errorMessage !== ""
                text: "错误: " + viewerState.errorMessage
                color: "#d32f2f"
                wrapMode: Text.Wrap
            }
        }
    }

    footer: Rectangle {
        implicitHeight: 36
        color: "#eeeeee"
        Label {
            anchors.centerIn: parent
            text: "技术支持：Quorlet 智能科技有限公司"
            font.pixelSize: 12
            color: Theme.grey600
        }
    }
}
