import QtQuick
import Velmora

// A glyph of the Material icon font, named by its ligature ("home", "storefront", ...).
Text {
    property string name
    property real size: 24
    text: name
    // The ligature's text would otherwise be measured as the word, not the glyph.
    implicitWidth: size
    implicitHeight: size
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.surfaceVariantText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
