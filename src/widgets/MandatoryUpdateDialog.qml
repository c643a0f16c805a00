import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// Nothing closes this dialog: not a tap outside, not Escape, not its button. It stays until the app is closed.
Dialog {
    id: dialog
    objectName: "mandatoryUpdateDialog"

    property string text

    title: "发现新版本"
    modal: true
    // The dialog takes the keyboard: nothing under it can be reached by Tab, Space or Enter.
    focus: true
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 32 : 440)
    closePolicy: Popup.NoAutoClose

    MandatoryUpdateDialogState {
        id: updateState
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
    }

    // The one child of the content area: the dialog takes its implicit size.
    ScrollView {
        anchors.fill: parent
        implicitHeight: Math.min(updateText.implicitHeight, 320)
        contentWidth: availableWidth
        Label {
            id: updateText
            objectName: "updateText"
            width: parent.width
            text: dialog.text
            // The service's text is shown as it is written, never as markup.
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignHCenter
        Button {
            objectName: "downloadButton"
            highlighted: true
            text: "浏览器更新"
            onClicked: updateState.openDownloadPage()
        }
    }
}
