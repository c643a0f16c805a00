import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// One device as a chip: its status icon and name, tinted by its status; the selected one in the primary colour.
AbstractButton {
    id: chip
    objectName: "deviceChip"
    required property int index
    required property string name
    required property string status
    required property string statusIcon
    required property color iconColor
    required property color tint
    required property bool selected

    signal activated()

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: selected
    // Space left free under the chip, so that wrapped rows of chips lie further apart than chips in a row.
    property real rowGap: 0

    focusPolicy: Qt.StrongFocus
    implicitHeight: 32 + rowGap
    bottomInset: rowGap
    bottomPadding: rowGap
    // The gap under the chip is not part of it.
    containmentMask: QtObject {
        function contains(point: point): bool {
            return point.x >= 0 && point.x < chip.width && point.y >= 0 && point.y < chip.height - chip.rowGap
        }
    }
    implicitWidth: implicitContentWidth + 20
    // The state ignores the selected chip.
    onClicked: chip.activated()
    Keys.onReturnPressed: chip.activated()
    Keys.onEnterPressed: chip.activated()

    background: Rectangle {
        radius: 8
        color: chip.selected ? Theme.primary : chip.tint
        border.width: chip.selected ? 0 : 0.5
        border.color: "#9e9e9e"
        // A slight lift for the selected chip.
        Rectangle {
            visible: chip.selected
            z: -1
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: parent.radius
            color: "#33000000"
        }
        Rectangle {
            visible: chip.activeFocus
            anchors.fill: parent
            anchors.margins: -2
            radius: parent.radius + 2
            color: "transparent"
            border.color: Theme.primary
            border.width: 2
        }
    }

    contentItem: ChipLabel {
        name: chip.name
        status: chip.status
        statusIcon: chip.statusIcon
        textColor: chip.selected ? Theme.primaryText : Theme.surfaceText
        iconColor: chip.iconColor // the status colour, selected or not
        bold: chip.selected
    }

    // The status icon and the name, centred.
    component ChipLabel: Item {
        id: chipLabel
        property string name
        property string status
        property string statusIcon
        property color textColor
        property color iconColor
        property bool bold
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4
            StatusIcon {
                anchors.verticalCenter: parent.verticalCenter
                status: chipLabel.status
                name: chipLabel.statusIcon
                size: 16
                color: chipLabel.iconColor
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: chipLabel.name
                font.pixelSize: 13
                font.weight: chipLabel.bold ? Font.DemiBold : Font.Normal
                color: chipLabel.textColor
            }
        }
    }
}
