pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// Everything the catalogue holds about one product. A tap outside or the close button closes it.
Dialog {
    id: dialog
    objectName: "productDetailDialog"

    property alias product: details.product
    readonly property var frame: details.geometry(parent ? parent.width : 800,
                                                                   parent ? parent.height : 600)

    // Named for screen readers; the header below draws the title itself.
    title: details.title
    modal: true
    // The dialog takes the keyboard: nothing under it can be reached by Tab, Space or Enter.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: frame.width
    height: frame.height
    x: parent ? (parent.width - width) / 2 : 0
    y: frame.top
    padding: 0
    topPadding: 0
    bottomPadding: 0

    ProductDetailDialogState {
        id: details
        objectName: "productDetailDialogState"
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
    }

    background: Rectangle {
        radius: 16
        color: Theme.surface
    }

    header: ColumnLayout {
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 12
            Layout.topMargin: 16
            Label {
                Layout.fillWidth: true
                text: details.title
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            ToolButton {
                objectName: "closeDetails"
                Accessible.name: "关闭"
                ToolTip.text: "关闭"
                ToolTip.visible: hovered
                onClicked: dialog.close()
                contentItem: MaterialIcon {
                    name: "close"
                }
            }
        }
        // Badge line: "主推产品" when featured, then the series.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.preferredHeight: 24
            spacing: 8
            Rectangle {
                visible: details.featured
                radius: 4
                color: "#fff3e0"
                border.color: "#ffb300"
                implicitWidth: badge.implicitWidth + 12
                implicitHeight: 22
                RowLayout {
                    id: badge
                    anchors.centerIn: parent
                    spacing: 2
                    MaterialIcon {
                        name: "star"
                        size: 14
                        color: "#ffb300"
                    }
                    Label {
                        text: "主推产品"
                        font.pixelSize: 12
                        color: "#e65100"
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                visible: details.seriesLine !== ""
                text: "系列: " + details.seriesLine
                textFormat: Text.PlainText
                color: Theme.surfaceVariantText
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Item {
                Layout.fillWidth: !(details.seriesLine !== "")
            }
        }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.outlineVariant
        }
    }

    // The one child of the content area: the dialog takes its implicit size.
    ScrollView {
        anchors.fill: parent
        id: body
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: body.availableWidth - 48
            x: 24
            y: 12
            spacing: 0

            SectionTitle {
                text: "可选型号"
                topPadding: 0
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                visible: details.models.length > 0
                Repeater {
                    model: details.models
                    Rectangle {
                        id: chip
                        required property var modelData
                        radius: 6
                        color: "#f5f5f5"
                        border.color: "#e0e0e0"
                        implicitWidth: Math.min(chipColumn.implicitWidth + 20, body.availableWidth - 48)
                        implicitHeight: chipColumn.implicitHeight + 12
                        ColumnLayout {
                            id: chipColumn
                            anchors.centerIn: parent
                            spacing: 2
                            Label {
                                Layout.maximumWidth: chip.width - 20
                                elide: Text.ElideRight
                                text: chip.modelData.name
                                textFormat: Text.PlainText
                                font.weight: Font.Medium
                            }
                            Label {
                                Layout.maximumWidth: chip.width - 20
                                elide: Text.ElideRight
                                visible: chip.modelData.remark !== ""
                                text: chip.modelData.remark
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                color: Theme.surfaceVariantText
                            }
                        }
                    }
                }
            }
            EmptyText {
                visible: details.models.length === 0
                text: "暂无可选型号"
            }

            SectionTitle {
                text: "图片详情"
            }
            ProductCarousel {
                Layout.fillWidth: true
                visible: details.images.length > 0
                images: details.images
            }
            Item {
                visible: details.images.length > 0 && details.hasDescription
                Layout.preferredHeight: 12
            }
            Label {
                Layout.fillWidth: true
                visible: details.hasDescription
                text: details.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 16
                lineHeight: 1.5
            }
            EmptyText {
                visible: details.images.length === 0 && !details.hasDescription
                text: "暂无图片或详细介绍"
            }

            SectionTitle {
                text: "技术参数"
            }
            Repeater {
                model: details.params
                ColumnLayout {
                    id: paramRow
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0
                    Rectangle {
                        visible: paramRow.index > 0
                        Layout.fillWidth: true
                        height: 1
                        color: Theme.outlineVariant
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        Layout.bottomMargin: 6
                        spacing: 12
                        Label {
                            Layout.preferredWidth: 100
                            Layout.minimumWidth: 100
                            Layout.maximumWidth: 100
                            Layout.alignment: Qt.AlignTop
                            text: paramRow.modelData.name
                            textFormat: Text.PlainText
                            color: Theme.surfaceVariantText
                            wrapMode: Text.Wrap
                        }
                        Label {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            text: paramRow.modelData.content
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
            EmptyText {
                visible: details.params.length === 0
                text: "暂无技术参数"
            }

            SectionTitle {
                text: "应用场景"
            }
            Label {
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                text: details.scenarios
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeight: 1.5
            }
        }
    }

    footer: ColumnLayout {
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.outlineVariant
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.leftMargin: 24
            spacing: 8
            Label {
                objectName: "detailPrice"
                text: details.price
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.bold: true
                color: Theme.primary
            }
            Label {
                Layout.fillWidth: true
                visible: details.hasDiscount
                text: details.listPrice
                textFormat: Text.PlainText
                font.strikeout: true
                color: "#9e9e9e"
                elide: Text.ElideRight
            }
            Item {
                Layout.fillWidth: !details.hasDiscount
            }
            Button {
                objectName: "buyButton"
                highlighted: true
                enabled: details.canBuy
                text: "立即购买"
                leftPadding: 40
                onClicked: details._launchURL()
                MaterialIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: "shopping_cart"
                    size: 18
                    color: parent.enabled ? "white" : "#9e9e9e"
                }
            }
        }
    }

    component SectionTitle: ColumnLayout {
        property alias text: title.text
        property real topPadding: 16
        readonly property bool showRule: topPadding > 0
        Layout.fillWidth: true
        Layout.topMargin: topPadding
        Layout.bottomMargin: 8
        spacing: 8
        Rectangle {
            visible: parent.showRule
            Layout.fillWidth: true
            height: 1
            color: Theme.outlineVariant
        }
        Label {
            id: title
            font.bold: true
            font.pixelSize: 16
        }
    }

    component EmptyText: Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        color: "#9e9e9e"
    }
}
