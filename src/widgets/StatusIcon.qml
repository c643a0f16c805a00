import QtQuick
import Velmora

// A device's status icon: a new status swaps the icon in with a short scale (not the first one shown).
MaterialIcon {
    id: icon
    // The status text the icon stands for: two unrecognised statuses share an icon, and a change between them
    // still swaps.
    property string status
    property bool shown: false
    Component.onCompleted: shown = true
    onStatusChanged: if (shown) swap.restart()
    NumberAnimation {
        id: swap
        target: icon
        property: "scale"
        from: 0
        to: 1
        duration: 300
    }
}
