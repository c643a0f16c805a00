import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// A light red box with an error icon and the message; it grows and shrinks over 300 ms.
Item {
    id: banner
    property string message
    objectName: "errorBanner"
    implicitHeight: message !== "" ? row.implicitHeight + 20 : 0
    clip: true
    Behavior on implicitHeight {
        NumberAnimation {
            duration: 300
            easing.type: Easing.InOutQuad
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: 8
        radius: 6
        color: "#ffebee"
        border.color: "#ef9a9a"
        visible: banner.message !== ""
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            MaterialIcon {
                name: "error_outline"
                size: 20
                color: "#c62828"
            }
            Label {
                Layout.fillWidth: true
                text: banner.message
                textFormat: Text.PlainText
                color: "#b71c1c"
                wrapMode: Text.Wrap
            }
        }
    }
}
