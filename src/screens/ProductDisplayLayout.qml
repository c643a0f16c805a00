pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The products tab: series tabs over a grid of product cards. The catalogue loads when the page is made.
Page {
    id: page
    objectName: "productDisplayLayout"
    Accessible.role: Accessible.Pane
    Accessible.name: "产品"

    readonly property alias productState: catalogue

    ProductListScreenState {
        id: catalogue
        objectName: "productListScreenState"
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
        onFinished: grid.refreshing = false
        onSelectionChanged: tabs.setCurrentIndex(catalogue.selectedTabIndex)
    }

    header: ColumnLayout {
        spacing: 0
        ToolBar {
            Layout.fillWidth: true
            Material.background: Theme.surface
            Material.elevation: 0
            Label {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "产品"
                font.pixelSize: 20
            }
        }
        TabBar {
            id: tabs
            objectName: "seriesTabs"
            Accessible.name: "产品系列"
            Layout.fillWidth: true
            visible: catalogue.showTabs
            Material.background: Theme.surface
            Material.foreground: Theme.grey600
            Repeater {
                model: catalogue.seriesTabs
                TabButton {
                    id: seriesTab
                    required property var modelData
                    required property int index
                    // Tabs as wide as their labels; the bar scrolls sideways when they do not fit.
                    width: implicitWidth
                    text: modelData.name
                    Accessible.name: modelData.name
                    // A series name from the service is plain text, never markup.
                    contentItem: Label {
                        text: seriesTab.text
                        textFormat: Text.PlainText
                        font: seriesTab.font
                        color: seriesTab.checked ? Theme.primary : Theme.grey600
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    onClicked: catalogue._handleTabSelection(seriesTab.index)
                }
            }
        }
    }

    BusyIndicator {
        objectName: "productsLoading"
        anchors.centerIn: parent
        visible: catalogue.body === ProductListScreenState.Loading
        running: visible
    }

    Label {
        objectName: "productsError"
        anchors.centerIn: parent
        width: parent.width - 32
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: catalogue.body === ProductListScreenState.Failed
        text: "错误: " + catalogue.error
        textFormat: Text.PlainText
        color: Theme.error
    }

    Label {
        anchors.centerIn: parent
        visible: catalogue.body === ProductListScreenState.Empty
        text: "当前没有可展示的产品"
        color: Theme.surfaceVariantText
    }

    GridView {
        id: grid
        objectName: "productGrid"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 4
        topMargin: 16
        bottomMargin: 4
        visible: catalogue.body === ProductListScreenState.Grid
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        model: catalogue.products

        property bool refreshing: false
        readonly property int columns: catalogue.calculateCrossAxisCount(page.width)
        cellWidth: width / columns
        cellHeight: catalogue.cellHeight(cellWidth)

        onDragEnded: {
            if (contentY < -topMargin - 70 && !refreshing) {
                refreshing = true
                catalogue.refresh()
            }
        }

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            y: -height - 8
            running: grid.refreshing || grid.contentY < -grid.topMargin - 70
            visible: running
        }

        delegate: Item {
            id: cell
            required property int index
            required property string name
            required property bool featured
            required property string seriesLine
            required property string briefIntro
            required property string price
            required property string listPrice
            required property bool hasDiscount
            required property string imageUrl
            width: grid.cellWidth
            height: grid.cellHeight

            ProductCard {
                anchors.fill: parent
                anchors.rightMargin: 12
                anchors.bottomMargin: 12
                name: cell.name
                featured: cell.featured
                seriesLine: cell.seriesLine
                briefIntro: cell.briefIntro
                price: cell.price
                listPrice: cell.listPrice
                hasDiscount: cell.hasDiscount
                imageUrl: cell.imageUrl
                onOpened: catalogue._showProductDetailDialog(cell.index)
            }
        }
    }
}
