import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A button with a Material icon-font glyph before its text.
Button {
    id: button
    property string iconName

    contentItem: RowLayout {
        spacing: 8
        MaterialIcon {
            name: button.iconName
            size: 18
            color: button.highlighted ? Theme.primaryText : Theme.primary
        }
        Label {
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: button.highlighted ? Theme.primaryText : Theme.primary
        }
    }
}
