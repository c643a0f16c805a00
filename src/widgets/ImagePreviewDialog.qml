import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// An archive image, zoomable (wheel or pinch, 1x to 5x) and draggable, with "下载原图" and "关闭". A tap outside
// closes it.
Dialog {
    id: dialog
    objectName: "imagePreviewDialog"
    required property FileListPageState pageState

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 12

    readonly property real maxImageWidth: (parent ? parent.width : 800) * 0.9 - 2 * padding
    readonly property real maxImageHeight: (parent ? parent.height : 600) * 0.7

    background: Rectangle {
        radius: 12
        color: Theme.surfaceContainerLowest
    }

    header: Label {
        text: dialog.pageState.previewName
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 16
        padding: 16
        bottomPadding: 4
    }

    // The one child of the content area: the dialog takes its implicit size.
    Item {
        anchors.fill: parent
        id: frame
        implicitWidth: dialog.pageState.previewStatus === FileListPageState.PreviewReady
                       && image.status === Image.Ready ? fitted.width : 320
        implicitHeight: dialog.pageState.previewStatus === FileListPageState.PreviewReady
                        && image.status === Image.Ready ? fitted.height : 240

        // The image's size scaled to fit at most 90 % of the window's width and 70 % of its height.
        readonly property size fitted: {
            const w = Math.max(1, image.implicitWidth)
            const h = Math.max(1, image.implicitHeight)
            const scale = Math.min(1, dialog.maxImageWidth / w, dialog.maxImageHeight / h)
            return Qt.size(w * scale, h * scale)
        }

        Flickable {
            id: viewer
            anchors.fill: parent
            clip: true
            contentWidth: Math.max(width, image.width * image.scale)
            contentHeight: Math.max(height, image.height * image.scale)
            boundsBehavior: Flickable.StopAtBounds
            visible: image.status === Image.Ready

            Image {
                id: image
                objectName: "previewImage"
                width: frame.fitted.width
                height: frame.fitted.height
                x: (viewer.contentWidth - width * scale) / 2
                y: (viewer.contentHeight - height * scale) / 2
                transformOrigin: Item.TopLeft
                source: dialog.pageState.previewSource
                asynchronous: true
                cache: false
                smooth: true
                mipmap: true
                fillMode: Image.PreserveAspectFit
                Accessible.role: Accessible.Graphic
                Accessible.name: dialog.pageState.previewName
                onStatusChanged: {
                    if (status === Image.Error)
                        dialog.pageState.previewImageFailed("图片无法解码")
                }
            }

            WheelHandler {
                onWheel: event => {
                    const factor = event.angleDelta.y > 0 ? 1.2 : 1 / 1.2
                    image.scale = Math.max(1, Math.min(5, image.scale * factor))
                }
            }
            PinchHandler {
                target: image
                minimumScale: 1
                maximumScale: 5
            }
        }

        ColumnLayout {
            anchors.centerIn: parent
            visible: dialog.pageState.previewStatus === FileListPageState.PreviewLoading
                     || (dialog.pageState.previewStatus === FileListPageState.PreviewReady
                         && image.status === Image.Loading)
            // Spinning while the size is unknown, the received share once it is known.
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                visible: dialog.pageState.previewProgress < 0
                running: parent.visible && visible
            }
            ProgressBar {
                Layout.alignment: Qt.AlignHCenter
                visible: dialog.pageState.previewProgress >= 0
                value: Math.max(0, dialog.pageState.previewProgress)
            }
        }

        ColumnLayout {
            objectName: "previewFailed"
            anchors.centerIn: parent
            visible: dialog.pageState.previewStatus === FileListPageState.PreviewFailed
            spacing: 8
            MaterialIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "broken_image"
                size: 50
                color: "#9e9e9e"
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "图片加载失败"
                color: Theme.grey600
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "downloadOriginalButton"
            text: "下载原图"
            flat: true
            onClicked: dialog.pageState.downloadPreviewed()
        }
        Button {
            text: "关闭"
            flat: true
            onClicked: dialog.close()
        }
    }
}
