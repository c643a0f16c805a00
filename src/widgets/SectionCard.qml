import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A raised card with an icon and a title in its header, an optional action at the right, a divider, then content.
Item {
    id: card

    property string icon
    property string title
    property Component actionButton: null
    default property alias content: body.data

    implicitHeight: pane.implicitHeight
    implicitWidth: pane.implicitWidth

    Pane {
        id: pane
        width: card.width
        Material.elevation: 2
        Material.background: Theme.surfaceContainerLowest
        padding: 16

        ColumnLayout {
            width: pane.availableWidth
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
                Loader {
                    sourceComponent: card.actionButton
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
}
