import QtQuick

// A grid of tiles at most maxTileWidth wide, 10 apart; it grows with its content and gives every tile its width.
Item {
    id: root
    property int maxTileWidth: 200
    property alias model: repeater.model
    property alias delegate: repeater.delegate
    readonly property int columns: Math.max(1, Math.ceil((width + grid.spacing) / (maxTileWidth + grid.spacing)))
    readonly property real tileWidth: (width - grid.spacing * (columns - 1)) / columns

    // A non-zero implicit width: nested layouts in Qt 6.4 leave zero-width items at zero width.
    implicitWidth: maxTileWidth
    implicitHeight: grid.implicitHeight

    Grid {
        id: grid
        width: root.width
        columns: root.columns
        spacing: 10
        Repeater {
            id: repeater
            onItemAdded: (index, item) => item.width = Qt.binding(() => root.tileWidth)
        }
    }
}
