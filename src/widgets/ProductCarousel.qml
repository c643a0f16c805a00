pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The detail dialog's images: pages 85 % as wide as the carousel, the centre one full size and its neighbours
// smaller, wrapping around when there is more than one. Previous/next move 300 ms, linearly; a counter shows where
// the carousel stands.
Item {
    id: carousel
    property var images: []
    readonly property int count: images.length
    // Two images are shown as four pages (each twice), so both neighbours of the centre page are filled.
    readonly property var pageModel: count === 2 ? images.concat(images) : images
    readonly property int currentIndex: count > 0 ? pages.currentIndex % count : 0
    readonly property real pageWidth: width * 0.85

    implicitHeight: 250

    function step(direction) {
        if (count < 2 || move.running)
            return
        move.from = pages.offset
        move.to = pages.offset - direction
        move.start()
    }

    PathView {
        id: pages
        objectName: "carouselPages"
        anchors.fill: parent
        clip: true
        model: carousel.pageModel
        interactive: carousel.count > 1
        pathItemCount: carousel.count > 1 ? 3 : 1
        preferredHighlightBegin: 0.5
        preferredHighlightEnd: 0.5
        highlightRangeMode: PathView.StrictlyEnforceRange
        snapMode: PathView.SnapOneItem
        path: Path {
            startX: carousel.width / 2 - carousel.pageWidth * 1.5
            startY: carousel.height / 2
            PathLine {
                x: carousel.width / 2
                y: carousel.height / 2
            }
            PathLine {
                x: carousel.width / 2 + carousel.pageWidth * 1.5
                y: carousel.height / 2
            }
        }

        NumberAnimation {
            id: move
            target: pages
            property: "offset"
            duration: 300
            easing.type: Easing.Linear
        }

        delegate: ColumnLayout {
            id: page
            required property var modelData
            required property int index
            width: carousel.pageWidth
            height: carousel.height
            // Full size at the centre, 0.55 where the path ends a page and a half away, linearly in between.
            scale: 1 - 0.45 * Math.min(1, Math.abs(x + width / 2 - carousel.width / 2) / (carousel.pageWidth * 1.5))
            spacing: 4
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 8
                color: picture.status === Image.Ready ? "transparent" : "#eeeeee"
                clip: true
                Image {
                    id: picture
                    anchors.fill: parent
                    source: page.modelData.url
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: picture.status === Image.Loading
                    running: visible
                }
                MaterialIcon {
                    anchors.centerIn: parent
                    visible: picture.status === Image.Error || page.modelData.url === ""
                    name: "broken_image"
                    size: 40
                    color: "#9e9e9e"
                }
            }
            Label {
                Layout.fillWidth: true
                visible: page.modelData.caption !== ""
                text: page.modelData.caption
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
            }
        }
    }

    component Arrow: RoundButton {
        id: arrow
        property string glyph
        visible: carousel.count > 1
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 40
        implicitHeight: 40
        Material.background: "#80000000"
        Material.elevation: 0
        ToolTip.visible: hovered
        contentItem: MaterialIcon {
            name: arrow.glyph
            color: "white"
        }
    }

    Arrow {
        objectName: "previousImage"
        anchors.left: parent.left
        anchors.leftMargin: 4
        glyph: "arrow_back"
        Accessible.name: "上一张"
        ToolTip.text: "上一张"
        onClicked: carousel.step(-1)
    }
    Arrow {
        objectName: "nextImage"
        anchors.right: parent.right
        anchors.rightMargin: 4
        glyph: "arrow_forward"
        Accessible.name: "下一张"
        ToolTip.text: "下一张"
        onClicked: carousel.step(1)
    }
    Rectangle {
        visible: carousel.count > 1
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        radius: 10
        color: "#99000000"
        implicitWidth: counter.implicitWidth + 16
        implicitHeight: counter.implicitHeight + 6
        Label {
            id: counter
            objectName: "imageCounter"
            anchors.centerIn: parent
            text: (carousel.currentIndex + 1) + " / " + carousel.count
            color: "white"
            font.pixelSize: 12
        }
    }
}
