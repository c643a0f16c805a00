import QtQuick
import QtQuick.Controls
import Velmora

Page {
    id: page
    objectName: "fileViewerPage"
    Accessible.role: Accessible.Pane
    Accessible.name: "文件预览"
    property alias routeName: viewerState.routeName

    FileViewerPageState {
        id: viewerState
        objectName: "fileViewerPageState"
    }

    Label {
        anchors.centerIn: parent
        text: "文件预览"
        font.pixelSize: 20
    }
}
