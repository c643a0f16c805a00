pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The range of a device's readings to export: the last 24 hours, 7 or 30 days, or two dates.
Dialog {
    id: dialog
    objectName: "deviceExportDialog"
    required property DeviceExportState exportState
    property int range: DeviceExportState.Last7Days
    readonly property string problem: range === DeviceExportState.Dates
                                      ? exportState.check(range, fromField.text, toField.text) : ""

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    modal: true
    title: "导出数据"

    onAboutToShow: {
        range = DeviceExportState.Last7Days
        fromField.text = exportState.todayText()
        toField.text = exportState.todayText()
    }

    // The one child of the content area: the dialog takes its implicit size.
    ColumnLayout {
        anchors.fill: parent
        spacing: 4
        Repeater {
            model: [
                { label: "最近 24 小时", value: DeviceExportState.Last24Hours },
                { label: "最近 7 天", value: DeviceExportState.Last7Days },
                { label: "最近 30 天", value: DeviceExportState.Last30Days },
                { label: "指定日期", value: DeviceExportState.Dates }
            ]
            delegate: RadioButton {
                required property var modelData
                text: modelData.label
                Accessible.name: modelData.label
                checked: dialog.range === modelData.value
                onClicked: dialog.range = modelData.value
            }
        }
        RowLayout {
            visible: dialog.range === DeviceExportState.Dates
            Layout.fillWidth: true
            Layout.leftMargin: 12
            spacing: 8
            TextField {
                id: fromField
                objectName: "exportFrom"
                Layout.fillWidth: true
                placeholderText: "开始日期"
                Accessible.name: "开始日期"
                inputMethodHints: Qt.ImhDate
            }
            Label {
                text: "至"
            }
            TextField {
                id: toField
                objectName: "exportTo"
                Layout.fillWidth: true
                placeholderText: "结束日期"
                Accessible.name: "结束日期"
                inputMethodHints: Qt.ImhDate
            }
        }
        Label {
            objectName: "exportProblem"
            visible: dialog.problem !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 12
            text: dialog.problem
            color: Theme.error
            wrapMode: Text.Wrap
            Accessible.name: text
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            text: "取消"
            flat: true
            Accessible.name: "取消"
            onClicked: dialog.close()
        }
        Button {
            objectName: "startExport"
            text: "导出"
            flat: true
            highlighted: true
            enabled: dialog.problem === ""
            Accessible.name: "导出"
            onClicked: {
                dialog.exportState.start(dialog.range, fromField.text, toField.text)
                dialog.close()
            }
        }
    }
}
