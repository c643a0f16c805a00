pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import Velmora

Page {
    id: page
    objectName: "homeScreen"
    Accessible.role: Accessible.Pane
    Accessible.name: "首页"

    readonly property alias homeState: home
    readonly property bool twoColumns: home.isTwoColumn(width)

    HomeScreenState {
        id: home
        objectName: "homeScreenState"
        auth: Session
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
        onUserSheetRequested: userSheetHost.open()
        onRefreshFinished: scroller.refreshing = false
    }

    // After the first frame has been shown: the service client, the listener and the update check (whose network
    // stack would otherwise delay that frame).
    Connections {
        target: page.Window.window
        enabled: !home.updateCheckStarted
        function onFrameSwapped() {
            home.start()
        }
    }

    header: ToolBar {
        Material.background: Theme.surface
        Material.elevation: 0
        height: 64

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 16
            spacing: 12

            Item {
                Layout.preferredWidth: 100
                Layout.fillHeight: true
                AssetImage {
                    id: logo
                    objectName: "logo"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 100
                    height: 50
                    source: ":/assets/logo_trans_150_300.gif"
                    visible: ready
                }
                MaterialIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !logo.ready
                    name: "business"
                    size: 50
                    color: Theme.primary
                }
            }
            Item {
                Layout.fillWidth: true
            }
            ColumnLayout {
                spacing: 0
                Layout.maximumWidth: page.width * 0.5
                Label {
                    objectName: "statusText"
                    Layout.alignment: Qt.AlignRight
                    Layout.maximumWidth: page.width * 0.5
                    text: home.statusText
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignRight
                }
                Label {
                    objectName: "statusError"
                    visible: home.statusError !== ""
                    Layout.alignment: Qt.AlignRight
                    Layout.maximumWidth: page.width * 0.5
                    text: home.statusError
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: Theme.error
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignRight
                }
            }
            // A circle of radius 20.
            AbstractButton {
                id: avatar
                objectName: "avatar"
                implicitWidth: 40
                implicitHeight: 40
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: home.signedIn ? "账号" : "登录账号"
                Accessible.onPressAction: avatar.clicked()
                onClicked: home._onAvatarTapped()
                background: Rectangle {
                    radius: 20
                    color: home.signedIn ? Theme.primary : "#9e9e9e"
                    border.width: avatar.visualFocus ? 2 : 0
                    border.color: Theme.primaryContainer
                }
                contentItem: Item {
                    ProgressRing {
                        objectName: "avatarRing"
                        anchors.centerIn: parent
                        size: 18
                        strokeWidth: 2
                        color: "white"
                        visible: home.authenticating
                    }
                    MaterialIcon {
                        anchors.centerIn: parent
                        visible: !home.authenticating
                        name: home.signedIn ? "person" : "person_off"
                        size: 22
                        color: "white"
                    }
                }
            }
        }
    }

    Flickable {
        id: scroller
        objectName: "homeBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.DragOverBounds

        property bool refreshing: false
        onDragEnded: {
            if (contentY < -70 && !refreshing) {
                refreshing = true
                home.refresh()
            }
        }

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            y: -height - 8
            running: scroller.refreshing || scroller.contentY < -70
            visible: running
        }

        ColumnLayout {
            id: body
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 16

            GridLayout {
                Layout.fillWidth: true
                columns: page.twoColumns ? 2 : 1
                columnSpacing: 16
                rowSpacing: 16

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    spacing: 16

                    SectionCard {
                        objectName: "ledgerCard"
                        Layout.fillWidth: true
                        icon: "eco"
                        title: "环保管理台账"
                        headerActions: [ToolButton {
                            objectName: "archiveSearchButton"
                            enabled: home.signedIn
                            Accessible.name: "搜索文件"
                            ToolTip.visible: hovered
                            ToolTip.text: "搜索文件"
                            onClicked: Navigator.openFileSearch(false)
                            contentItem: MaterialIcon {
                                name: "search"
                                size: 22
                                color: parent.enabled ? Theme.primary : "#9e9e9e"
                            }
                        }, Button {
                            objectName: "maintenanceButton"
                            flat: true
                            enabled: home.signedIn
                            text: "维护"
                            leftPadding: 36
                            Accessible.name: "维护"
                            onClicked: home._navigateToMaintenanceList()
                            MaterialIcon {
                                anchors.left: parent.left
                                anchors.leftMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                name: "edit_note"
                                size: 20
                                color: parent.enabled ? Theme.primary : "#9e9e9e"
                            }
                        }]
                        TileGrid {
                            Layout.fillWidth: true
                            maxTileWidth: home.tileMaxWidth(page.width)
                            model: home.categories
                            delegate: CategoryTile {
                                required property var modelData
                                title: modelData.title
                                iconName: modelData.icon
                                active: home.signedIn
                                onTapped: home._showFileListViewFromGrid(modelData.title)
                            }
                        }
                    }

                    // The tool card exists once: here in two columns, below the AI card in one. A Repeater of
                    // none or one makes it: Qt 6.4's Loader cannot create a component bound to this file.
                    Repeater {
                        model: page.twoColumns ? 1 : 0
                        delegate: ToolCard {
                            Layout.fillWidth: true
                            screen: home
                            pageWidth: page.width
                        }
                    }
                }

                SectionCard {
                    objectName: "aiCard"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    icon: "memory"
                    title: "人工智能管理"

                    ItemDelegate {
                        objectName: "expertRow"
                        Layout.fillWidth: true
                        enabled: home.signedIn
                        Accessible.name: "AI 环保专家"
                        onClicked: home._openChat()
                        Keys.onReturnPressed: home._openChat()
                        Keys.onEnterPressed: home._openChat()
                        contentItem: RowLayout {
                            spacing: 12
                            MaterialIcon {
                                name: "psychology"
                                size: 28
                                color: home.signedIn ? Theme.primary : "#9e9e9e"
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Label {
                                    Layout.fillWidth: true
                                    text: "AI 环保专家"
                                    font.pixelSize: 16
                                    font.weight: Font.Medium
                                    color: home.signedIn ? Theme.surfaceText : "#9e9e9e"
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: home.expertSubtitle
                                    font.pixelSize: 13
                                    color: Theme.surfaceVariantText
                                }
                            }
                            MaterialIcon {
                                name: "arrow_forward_ios"
                                size: 16
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        height: 1
                        color: Theme.outlineVariant
                    }
                    Label {
                        text: "AI 设备"
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                    }
                    DeviceSection {
                        Layout.fillWidth: true
                        sectionState: home.deviceState
                    }
                }

                Repeater {
                    model: page.twoColumns ? 0 : 1
                    delegate: ToolCard {
                        Layout.fillWidth: true
                        screen: home
                        pageWidth: page.width
                    }
                }
            }

            Label {
                Layout.fillWidth: true
                Layout.topMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: "技术支持：Quorlet 智能科技有限公司"
                font.pixelSize: 12
                color: "#9e9e9e"
            }
        }
    }

    component ToolCard: SectionCard {
        id: tools
        required property HomeScreenState screen
        required property real pageWidth
        icon: "build_circle"
        title: "工具服务包"
        TileGrid {
            Layout.fillWidth: true
            maxTileWidth: tools.screen.tileMaxWidth(tools.pageWidth)
            model: tools.screen.tools
            delegate: CategoryTile {
                required property var modelData
                title: modelData.title
                iconName: modelData.icon
                iconColor: Theme.secondary
                active: true
                onTapped: tools.screen._launchURL(modelData.url)
            }
        }
    }

    // The sheet is made the first time it is opened.
    QtObject {
        id: userSheetHost
        property Drawer sheet: null
        function open() {
            if (!sheet)
                sheet = userSheetComponent.createObject(page) as Drawer
            sheet.open()
        }
    }
    Component {
        id: userSheetComponent
        Drawer {
            id: userSheet
            objectName: "userSheet"
            edge: Qt.BottomEdge
            width: page.width
            height: sheetColumn.implicitHeight + 24
            ColumnLayout {
                id: sheetColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 4
                RowLayout {
                    spacing: 16
                    Layout.margins: 8
                    MaterialIcon {
                        name: "business"
                        size: 28
                        color: Theme.primary
                    }
                    ColumnLayout {
                        spacing: 2
                        Label {
                            text: home.sheetName
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.weight: Font.Medium
                        }
                        Label {
                            text: home.sheetPhone
                            textFormat: Text.PlainText
                            color: Theme.surfaceVariantText
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    height: 1
                    color: Theme.outlineVariant
                }
                ItemDelegate {
                    objectName: "logoutRow"
                    Layout.fillWidth: true
                    Accessible.name: "退出登录"
                    onClicked: {
                        userSheet.close()
                        home.logout()
                    }
                    contentItem: RowLayout {
                        spacing: 16
                        MaterialIcon {
                            objectName: "logoutIcon"
                            name: "logout"
                            color: "#d32f2f"
                        }
                        Label {
                            objectName: "logoutLabel"
                            Layout.fillWidth: true
                            text: "退出登录"
                            color: "#d32f2f"
                            font.pixelSize: 15
                        }
                    }
                }
            }
        }
    }
}
