import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A labelled text field with a leading icon, an optional trailing control and the error of the last submit.
ColumnLayout {
    id: field
    property alias label: input.placeholderText
    property alias text: input.text
    property alias input: input
    property string icon
    property string error
    property bool secret: false
    property bool revealable: false
    signal toggleReveal

    spacing: 2

    TextField {
        id: input
        Layout.fillWidth: true
        leftPadding: 44
        rightPadding: field.revealable ? 44 : 12
        echoMode: field.secret ? TextInput.Password : TextInput.Normal
        MaterialIcon {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: field.icon
            size: 20
        }
        ToolButton {
            visible: field.revealable
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            onClicked: field.toggleReveal()
            contentItem: MaterialIcon {
                name: field.secret ? "visibility_off" : "visibility"
                size: 20
            }
        }
    }
    Label {
        visible: field.error !== ""
        text: field.error
        color: Theme.error
        font.pixelSize: 12
        leftPadding: 12
    }
}
