import QtQuick
import QtQuick.Controls
import Velmora

Page {
    id: page
    objectName: "fileViewerPage"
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
