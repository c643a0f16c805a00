pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The AI card's device section: by the first case that applies, a sign-in request, a progress ring, the load's
// error, "no devices", or the search field, the device chips and the selected device's chart area.
ColumnLayout {
    id: section
    required property DeviceSectionState sectionState
    spacing: 8

    Label {
        objectName: "deviceSectionText"
        visible: text !== ""
        Layout.fillWidth: true
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: section.sectionState.deviceMessage
        color: section.sectionState.section === DeviceSectionState.DevicesFailed ? Theme.error : "#9e9e9e"
    }

    ProgressRing {
        visible: section.sectionState.section === DeviceSectionState.DevicesLoading
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        size: 28
        strokeWidth: 3
        color: Theme.primary
    }

    // Made only once there are devices to list: a start without them (signed out, loading) stays light. A Repeater
    // of none or one makes it: Qt 6.4's Loader cannot create a component bound to this file.
    Repeater {
        model: section.sectionState.section === DeviceSectionState.DeviceList ? 1 : 0
        delegate: ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: search
                objectName: "deviceSearch"
                Layout.fillWidth: true
                Accessible.name: "搜索设备名称"
                placeholderText: "搜索设备名称..."
                // Dense and outlined.
                background: Rectangle {
                    implicitHeight: 40
                    radius: 4
                    color: "transparent"
                    border.width: search.activeFocus ? 2 : 1
                    border.color: search.activeFocus ? Theme.primary : Theme.outline
                }
                font.pixelSize: 14
                topPadding: 8
                bottomPadding: 8
                leftPadding: 36
                rightPadding: 36
                text: section.sectionState.searchQuery
                onTextEdited: section.sectionState.searchQuery = text
                MaterialIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 20
                }
                ToolButton {
                    objectName: "clearDeviceSearch"
                    visible: section.sectionState.searchQuery !== ""
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    Accessible.name: "清除搜索"
                    onClicked: section.sectionState.searchQuery = ""
                    contentItem: MaterialIcon {
                        name: "clear"
                        size: 18
                    }
                }
            }

            // The chips; their area grows and shrinks smoothly.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: chipArea.implicitHeight
                clip: true
                Behavior on Layout.preferredHeight {
                    NumberAnimation {
                        duration: 300
                        easing.type: Easing.InOutQuad
                    }
                }
                Item {
                    id: chipArea
                    width: parent.width
                    // Each chip keeps a gap under it (rows 8 apart, chips 4 apart); the last row's gap is not shown.
                    implicitHeight: section.sectionState.noMatch ? noMatch.implicitHeight + 16
                                                           : Math.max(0, chips.implicitHeight - chips.rowGap)
                    Label {
                        id: noMatch
                        objectName: "noMatchingDevice"
                        visible: section.sectionState.noMatch
                        // Made hidden with the list: named for assistive technology once it shows.
                        Accessible.role: Accessible.StaticText
                        Accessible.name: visible ? text : ""
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 8
                        text: "未找到匹配的设备"
                        color: "#9e9e9e"
                    }
                    Flow {
                        id: chips
                        width: parent.width
                        readonly property real rowGap: 4
                        spacing: 4
                        Repeater {
                            model: section.sectionState.devices
                            delegate: DeviceChip {
                                id: chip
                                rowGap: chips.rowGap
                                onActivated: section.sectionState._selectDeviceAt(chip.index)
                            }
                        }
                    }
                }
            }

            Rectangle {
                visible: section.sectionState.hasSelection
                Layout.fillWidth: true
                Layout.topMargin: 4
                height: 1
                color: Theme.outlineVariant
            }

            // The selected device's chart area.
            Item {
                visible: section.sectionState.hasSelection
                Layout.fillWidth: true
                Layout.preferredHeight: section.sectionState.hasSelection ? chartArea.implicitHeight : 0
                clip: true
                Behavior on Layout.preferredHeight {
                    NumberAnimation {
                        duration: 300
                        easing.type: Easing.InOutQuad
                    }
                }
                ColumnLayout {
                    id: chartArea
                    width: parent.width
                    spacing: 8

                    Label {
                        objectName: "chartTitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        textFormat: Text.PlainText
                        text: section.sectionState.chartTitle
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }

                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 230
                        ProgressRing {
                            anchors.centerIn: parent
                            visible: section.sectionState.chartBody === DeviceSectionState.ChartLoading
                            size: 28
                            strokeWidth: 3
                            color: Theme.primary
                        }
                        LineChart {
                            objectName: "deviceChart"
                            anchors.fill: parent
                            anchors.rightMargin: 8
                            visible: section.sectionState.chartBody === DeviceSectionState.ChartShown
                            chartData: section.sectionState.chart
                            lineColor: Theme.primary
                            fillTopColor: Qt.rgba(0, 0.416, 0.376, 0.3)
                            fillBottomColor: Qt.rgba(0, 0.416, 0.376, 0)
                            Accessible.role: Accessible.Chart
                            Accessible.name: section.sectionState.chartTitle
                        }
                        Label {
                            objectName: "chartPlaceholder"
                            anchors.centerIn: parent
                            visible: text !== ""
                            text: section.sectionState.chartPlaceholder
                            color: "#9e9e9e"
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            RowLayout {
                                spacing: 6
                                StatusIcon {
                                    status: section.sectionState.selectedStatus
                                    name: section.sectionState.selectedStatusIcon
                                    size: 24
                                    color: section.sectionState.selectedIconColor
                                }
                                Label {
                                    objectName: "deviceStatus"
                                    textFormat: Text.PlainText
                                    text: "状态: " + section.sectionState.selectedStatus
                                    font.pixelSize: 14
                                    font.bold: true
                                }
                            }
                            Label {
                                objectName: "deviceLatest"
                                textFormat: Text.PlainText
                                text: section.sectionState.selectedLatest
                                font.pixelSize: 12
                                color: Theme.grey600
                            }
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Button {
                            objectName: "deviceDetailsButton"
                            Accessible.name: "详细记录"
                            highlighted: true
                            onClicked: section.sectionState._showDeviceDetailDialog()
                            contentItem: Row {
                                spacing: 6
                                MaterialIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "timeline"
                                    size: 18
                                    color: Theme.primaryText
                                }
                                Label {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "详细记录"
                                    font.pixelSize: 13
                                    color: Theme.primaryText
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
