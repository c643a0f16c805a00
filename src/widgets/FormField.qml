import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A text field with its label kept above it (so filled fields can still be told apart), a leading icon, an
// optional eye button and the error of the last submit. Enter in the field emits submitted.
ColumnLayout {
    id: field
    property string label
    property alias text: input.text
    property alias input: input
    property string icon
    property string error
    property bool secret: false
    property bool revealable: false
    signal toggleReveal
    signal submitted

    spacing: 2

    Label {
        Layout.leftMargin: 4
        text: field.label
        font.pixelSize: 12
        color: input.activeFocus ? Theme.primary : Theme.surfaceVariantText
    }
    TextField {
        id: input
        Layout.fillWidth: true
        leftPadding: 44
        rightPadding: field.revealable ? 44 : 12
        topPadding: 8
        bottomPadding: 8
        echoMode: field.secret ? TextInput.Password : TextInput.Normal
        Accessible.name: field.label
        Accessible.description: field.error
        onAccepted: field.submitted()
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
            // Tab goes from field to field; the eye is for the mouse and screen readers.
            focusPolicy: Qt.NoFocus
            Accessible.name: field.secret ? "显示" + field.label : "隐藏" + field.label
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
