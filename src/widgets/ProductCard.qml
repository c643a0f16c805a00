import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// One product of the grid: picture, name (a star when featured), series, introduction, prices and "查看详情".
// A press anywhere on the card, or on its button, opens the product's details.
AbstractButton {
    id: card
    property string name
    property bool featured
    property string seriesLine
    property string briefIntro
    property string price
    property string listPrice
    property bool hasDiscount
    property string imageUrl
    signal opened

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    // Whatever the data, nothing is drawn outside the card.
    clip: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: card.opened()
    onClicked: card.opened()
    Keys.onReturnPressed: card.opened()
    Keys.onEnterPressed: card.opened()

    // A featured card is raised higher (a deeper shadow) and framed in amber.
    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: card.featured ? 4 : 2
            anchors.leftMargin: 1
            anchors.rightMargin: -1
            anchors.bottomMargin: card.featured ? -3 : -1
            radius: 12
            color: card.featured ? "#33000000" : "#22000000"
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: card.hovered ? Theme.surfaceContainerLow : Theme.surfaceContainerLowest
            border.color: card.featured ? "#ffb300" : card.visualFocus ? Theme.primary : Theme.outlineVariant
            border.width: card.featured || card.visualFocus ? 1.5 : 1
        }
    }

    contentItem: ColumnLayout {
        spacing: 6

        ProductPicture {
            Layout.fillWidth: true
            // From the card's own width, so long texts below cannot feed back into the picture's size.
            Layout.preferredHeight: card.availableWidth / 1.6
            url: card.imageUrl
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            // The star follows the name; the name takes what the row leaves.
            Label {
                Layout.maximumWidth: parent.width - (card.featured ? 22 : 0)
                text: card.name
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: true
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            MaterialIcon {
                Layout.alignment: Qt.AlignTop
                visible: card.featured
                name: "star"
                size: 18
                color: "#ffb300"
            }
            Item {
                Layout.fillWidth: true
            }
        }
        Label {
            Layout.fillWidth: true
            visible: card.seriesLine !== ""
            text: "系列: " + card.seriesLine
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#607d8b"
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Label {
            Layout.fillWidth: true
            visible: card.briefIntro !== ""
            text: card.briefIntro
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.surfaceVariantText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Item {
            Layout.fillHeight: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Label {
                Layout.maximumWidth: card.availableWidth
                elide: Text.ElideRight
                text: card.price
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.bold: true
                color: Theme.primary
            }
            Label {
                Layout.fillWidth: true
                visible: card.hasDiscount
                text: card.listPrice
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.strikeout: true
                color: "#9e9e9e"
                elide: Text.ElideRight
            }
        }
        Button {
            Layout.fillWidth: true
            text: "查看详情"
            Accessible.name: "查看详情：" + card.name
            leftPadding: 36
            onClicked: card.opened()
            MaterialIcon {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "visibility"
                size: 18
                color: Theme.primary
            }
        }
    }
    padding: 8

    // The picture on a grey ground: a spinner while it loads, a placeholder without one or when it fails.
    component ProductPicture: Rectangle {
        id: area
        property string url
        radius: 8
        color: "#eeeeee"
        clip: true
        Image {
            id: picture
            anchors.fill: parent
            visible: area.url !== "" && status === Image.Ready
            source: area.url
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            sourceSize.width: width
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 32
            height: 32
            visible: area.url !== "" && picture.status === Image.Loading
            running: visible
        }
        MaterialIcon {
            anchors.centerIn: parent
            visible: area.url === "" || picture.status === Image.Error
            name: area.url === "" ? "inventory_2" : "broken_image"
            size: 40
            color: "#9e9e9e"
        }
    }
}
