import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

Page {
    id: page
    objectName: "mainScreen"
    Accessible.role: Accessible.Pane
    Accessible.name: "VELMORA"

    MainScreenState {
        id: mainState
        objectName: "mainScreenState"
    }

    // Only the selected tab's page exists: switching tabs destroys the other and builds it afresh later.
    Loader {
        id: tabPage
        objectName: "tabPage"
        anchors.fill: parent
        sourceComponent: mainState.selectedIndex === 0 ? homeTab : productTab
    }

    Component {
        id: homeTab
        HomeScreen {}
    }

    Component {
        id: productTab
        ProductDisplayLayout {}
    }

    footer: TabBar {
        id: navigation
        objectName: "bottomNavigation"
        Accessible.name: "主导航"
        currentIndex: mainState.selectedIndex
        Material.background: Theme.surfaceContainer

        NavTab {
            tabIndex: 0
            label: "首页"
            glyph: "home"
            activeGlyph: "home"
            selected: mainState.selectedIndex === 0
            onClicked: mainState._onItemTapped(0)
        }
        NavTab {
            tabIndex: 1
            label: "产品"
            glyph: "storefront"
            activeGlyph: "store"
            selected: mainState.selectedIndex === 1
            onClicked: mainState._onItemTapped(1)
        }
    }

    // A bottom tab: its icon (filled when selected) above its label.
    component NavTab: TabButton {
        id: tab
        property int tabIndex
        property string label
        property string glyph
        property string activeGlyph
        property bool selected
        objectName: "tab" + tabIndex
        height: 64
        text: label
        Accessible.name: label

        contentItem: ColumnLayout {
            spacing: 2
            MaterialIcon {
                Layout.alignment: Qt.AlignHCenter
                objectName: "tabIcon" + tab.tabIndex
                name: tab.selected ? tab.activeGlyph : tab.glyph
                color: tab.selected ? Theme.primary : Theme.grey600
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: tab.label
                font.pixelSize: 13
                color: tab.selected ? Theme.primary : Theme.grey600
            }
        }
    }
}
