import QtQuick
import QtQuick.Layouts
import Velmora

// A glyph of the Material icon font, named by its ligature ("home", "storefront", ...).
Text {
    property string name
    property real size: 24
    text: name
    // A ligature's name is not something to read out; the control around it carries the name.
    Accessible.ignored: true
    // The ligature's text would otherwise be measured as the word, not the glyph.
    width: size
    height: size
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.surfaceVariantText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
