pragma ComponentBehavior: Bound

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

        Repeater {
            model: [
                { label: "首页", icon: "home", activeIcon: "home" },
                { label: "产品", icon: "storefront", activeIcon: "store" }
            ]

            TabButton {
                id: tab
                required property var modelData
                required property int index
                objectName: "tab" + index
                readonly property bool selected: mainState.selectedIndex === tab.index
                height: 64
                text: modelData.label
                Accessible.name: modelData.label
                onClicked: mainState._onItemTapped(tab.index)

                contentItem: ColumnLayout {
                    spacing: 2
                    MaterialIcon {
                        Layout.alignment: Qt.AlignHCenter
                        objectName: "tabIcon" + tab.index
                        name: tab.selected ? tab.modelData.activeIcon : tab.modelData.icon
                        color: tab.selected ? Theme.primary : Theme.grey600
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: tab.modelData.label
                        font.pixelSize: 13
                        color: tab.selected ? Theme.primary : Theme.grey600
                    }
                }
            }
        }
    }
}
