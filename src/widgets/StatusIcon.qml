import QtQuick
import Velmora

// A device's status icon: a new status swaps the icon in with a short scale.
MaterialIcon {
    id: icon
    onNameChanged: swap.restart()
    NumberAnimation {
        id: swap
        target: icon
        property: "scale"
        from: 0
        to: 1
        duration: 300
    }
}
