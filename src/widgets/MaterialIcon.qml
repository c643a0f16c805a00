import QtQuick
import Velmora

// A glyph of the Material icon font, named by its ligature ("home", "storefront", ...).
Text {
    property string name
    property real size: 24
    text: name
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.surfaceVariantText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
