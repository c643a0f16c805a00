import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A card with an icon and a title in its header, an optional action at the right, a divider, then content.
// Drawn as a Material 3 outlined card: a border and a soft shadow line instead of an elevation effect, which would
// render every card into a texture of its own at start-up.
Item {
    id: card

    property string icon
    property string title
    // Controls at the right of the header.
    property alias headerActions: actionSlot.data
    default property alias content: body.data

    implicitHeight: column.implicitHeight + 32
    implicitWidth: column.implicitWidth + 32

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        radius: 12
        color: "#14000000"
    }
    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: 1
        radius: 12
        color: Theme.surfaceContainerLowest
        border.color: Theme.outlineVariant
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            MaterialIcon {
                name: card.icon
                size: 28
                color: Theme.primary
            }
            Label {
                Layout.fillWidth: true
                text: card.title
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: Theme.surfaceText
            }
            Row {
                id: actionSlot
            }
        }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.outlineVariant
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 8
        }
    }
}
