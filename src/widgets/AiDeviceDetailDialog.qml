pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A device's details: the unit, charts of the last hour, 3 hours and 24 hours, and the on/off events of 14 days.
// Loaded once when it opens; a tap outside or "关闭" closes it.
Dialog {
    id: dialog
    objectName: "deviceDetailDialog"

    property alias machineId: details.machineId
    property alias sensorId: details.sensorId
    property string deviceName

    title: deviceName
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(parent.width - 48, 960) : 800
    height: parent ? Math.min(parent.height - 48, 820) : 600
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0

    AiDeviceDetailDialogState {
        id: details
        objectName: "deviceDetailDialogState"
        auth: Session
    }
    DeviceExportState {
        id: exporter
        objectName: "deviceExportState"
        auth: Session
        machineId: dialog.machineId
        sensorId: dialog.sensorId
        deviceName: dialog.deviceName
        onFailed: message => SnackBarHub.show(message, 4000, "error")
    }
    // The load starts as the dialog appears, not after its opening transition.
    onAboutToShow: details.start()

    background: Rectangle {
        radius: 16
        color: Theme.surface
    }

    header: Label {
        text: dialog.deviceName
        textFormat: Text.PlainText
        font.pixelSize: 18
        font.bold: true
        elide: Text.ElideRight
        leftPadding: 24
        rightPadding: 24
        topPadding: 20
        bottomPadding: 8
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        background: null
        Switch {
            id: alertSwitch
            objectName: "statusAlertSwitch"
            text: "状态变化提醒"
            Accessible.name: "状态变化提醒"
            checked: DeviceStatusWatcher.alertsOn(dialog.machineId, dialog.sensorId)
            onToggled: DeviceStatusWatcher.setAlertsOn(dialog.machineId, dialog.sensorId, checked)
        }
        Button {
            objectName: "exportReadings"
            text: "导出数据"
            flat: true
            enabled: !exporter.exporting
            Accessible.name: "导出数据"
            onClicked: exportDialog.open()
        }
        Button {
            objectName: "closeDeviceDetails"
            text: "关闭"
            flat: true
            Accessible.name: "关闭"
            onClicked: dialog.close()
        }
    }

    // The one child of the content area: the dialog takes its implicit size.
    Item {
        anchors.fill: parent
        Label {
            anchors.centerIn: parent
            visible: details.content === AiDeviceDetailDialogState.NoResult
            text: "未找到设备详细数据"
        }
        ProgressRing {
            anchors.centerIn: parent
            visible: details.content === AiDeviceDetailDialogState.Loading
            size: 32
            strokeWidth: 3
            color: Theme.primary
        }
        Label {
            objectName: "deviceDetailError"
            anchors.fill: parent
            visible: details.content === AiDeviceDetailDialogState.Failed
            text: details.errorText
            textFormat: Text.PlainText
            color: "red"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            visible: details.content === AiDeviceDetailDialogState.Loaded
            clip: true
            contentHeight: body.implicitHeight + 20
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: body
                width: scroller.width - 12
                spacing: 0

                Label {
                    text: details.unitText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                }

                Repeater {
                    model: details.sections
                    delegate: ColumnLayout {
                        id: chartSection
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.topMargin: 15
                        spacing: 10
                        Label {
                            text: chartSection.modelData.title
                            font.bold: true
                        }
                        Rectangle {
                            visible: chartSection.modelData.kind !== "chart"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 150
                            Layout.bottomMargin: 10
                            radius: 8
                            color: "#f5f5f5"
                            border.color: "#e0e0e0"
                            Label {
                                anchors.centerIn: parent
                                text: chartSection.modelData.kind === "invalid" ? "无效数据" : "无数据"
                                font.pixelSize: 16
                                color: "#9e9e9e"
                            }
                        }
                        LineChart {
                            visible: chartSection.modelData.kind === "chart"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 120 + (chartSection.modelData.chart ? chartSection.modelData.chart.bottomBand : 22)
                            chartData: chartSection.modelData.chart ? chartSection.modelData.chart : ({})
                            bottomBand: chartSection.modelData.chart ? chartSection.modelData.chart.bottomBand : 22
                            indicator: true
                            tooltipLeftAligned: true
                            tooltipRadius: 8
                            animationMs: 150
                            lineColor: Theme.primary
                            lineStartColor: "#4db6ac"
                            fillTopColor: "#4d4db6ac"
                            fillBottomColor: "#00006a60"
                            Accessible.role: Accessible.Chart
                            Accessible.name: chartSection.modelData.title
                        }
                    }
                }

                Label {
                    Layout.topMargin: 15
                    text: "最近 14 天启停记录"
                    font.bold: true
                }
                Label {
                    visible: details.recordCount === 0
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    horizontalAlignment: Text.AlignHCenter
                    text: "无记录"
                    color: "#9e9e9e"
                }
                // Columns of equal share, filled one after the other; shorter columns end in blank rows.
                Row {
                    id: table
                    visible: details.recordCount > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    readonly property var shape: details.content === AiDeviceDetailDialogState.Loaded
                                                 ? details.table(body.width) : ({ columns: 1, rows: 0, cells: [] })
                    readonly property real columnWidth: (body.width - 16 * (shape.columns - 1)) / shape.columns
                    Repeater {
                        model: table.shape.cells
                        delegate: Row {
                            id: tableColumn
                            required property var modelData
                            required property int index
                            Rectangle {
                                visible: tableColumn.index > 0
                                width: 16
                                height: tableColumn.height
                                color: "transparent"
                                Rectangle {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    width: 1
                                    height: parent.height
                                    color: "#bdbdbd"
                                }
                            }
                            Column {
                                width: table.columnWidth
                                Repeater {
                                    model: tableColumn.modelData
                                    delegate: Item {
                                        id: record
                                        required property var modelData
                                        width: table.columnWidth
                                        height: 43 // 35 and 4 above and below
                                        Row {
                                            visible: !record.modelData.blank
                                            anchors.verticalCenter: parent.verticalCenter
                                            x: table.shape.columns > 1 ? (parent.width - width) / 2 : 0
                                            spacing: 8
                                            Label {
                                                text: record.modelData.time || ""
                                                font.pixelSize: 12
                                                elide: Text.ElideRight
                                                width: Math.min(implicitWidth, table.columnWidth - 48)
                                            }
                                            Label {
                                                text: record.modelData.stateText || ""
                                                font.pixelSize: 12
                                                font.bold: true
                                                color: record.modelData.on ? "#4caf50" : "#7c4200"
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    DeviceExportDialog {
        id: exportDialog
        exportState: exporter
    }

    DownloadProgressDialog {
        title: "正在导出数据..."
        progress: exporter.progress
        percentText: exporter.percentText
        visible: exporter.exporting
        onCancel: exporter.cancel()
    }
}
