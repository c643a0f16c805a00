pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// One message of the chat: an answer on the left behind the expert's avatar, a question on the right; under the
// bubble its time. The bubble grows smoothly as an answer streams in.
Item {
    id: row

    required property string messageId
    required property bool isUser
    required property string text
    required property string time
    required property MarkdownBlockModel blocks
    required property bool showTyping
    property real maxBubbleWidth: 400
    property color codeBackground: "#b3f4fbf8"
    // The part of the row inside the list's viewport, in the row's coordinates. Blocks outside it are not drawn,
    // so a long answer costs a frame no more than the text on screen.
    property real visibleTop: -Infinity
    property real visibleBottom: Infinity

    signal linkActivated(string link)

    readonly property color bubbleColor: isUser ? Theme.primary : Theme.surfaceVariant
    readonly property color textColor: isUser ? Theme.primaryText : Theme.surfaceVariantText
    readonly property real padding: 12
    readonly property real innerMaxWidth: Math.max(40, maxBubbleWidth - 2 * padding)

    implicitHeight: column.y + column.height + 6
    Accessible.role: Accessible.ListItem
    Accessible.name: (isUser ? "问题：" : "回答：") + (showTyping ? "正在思考..." : text)

    Rectangle {
        visible: !row.isUser
        x: 12
        y: 6
        width: 32
        height: 32
        radius: 16
        color: "#009688"
        MaterialIcon {
            anchors.centerIn: parent
            name: "psychology"
            size: 20
            color: "white"
        }
    }

    Column {
        id: column
        y: 6
        x: row.isUser ? row.width - 12 - width : 12 + 32 + 8
        spacing: 4

        Rectangle {
            id: bubble
            objectName: "chatBubble"
            x: row.isUser ? column.width - width : 0
            width: content.implicitWidth + 2 * row.padding
            height: content.implicitHeight + 2 * row.padding
            color: row.bubbleColor
            radius: 18
            clip: true
            Behavior on width {
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad
                }
            }
            Behavior on height {
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad
                }
            }

            // The lower corner on the sender's side is nearly square.
            Rectangle {
                width: 18
                height: 18
                radius: 4
                color: row.bubbleColor
                anchors.bottom: parent.bottom
                anchors.left: row.isUser ? undefined : parent.left
                anchors.right: row.isUser ? parent.right : undefined
            }

            Item {
                id: content
                x: row.padding
                y: row.padding
                implicitWidth: row.showTyping ? typing.implicitWidth : blockColumn.implicitWidth
                implicitHeight: row.showTyping ? typing.implicitHeight : blockColumn.implicitHeight

                Row {
                    id: typing
                    visible: row.showTyping
                    spacing: 8
                    ProgressRing {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 12
                        strokeWidth: 1.5
                        color: row.textColor
                        opacity: 0.7
                    }
                    Label {
                        text: "正在思考..."
                        font.italic: true
                        font.pixelSize: 14
                        color: row.textColor
                        opacity: 0.7
                    }
                }

                Column {
                    id: blockColumn
                    visible: !row.showTyping
                    spacing: 8
                    Repeater {
                        model: row.blocks
                        delegate: Item {
                            id: block
                            required property string kind
                            required property string html
                            required property string code
                            required property bool isTail
                            // The size the block had when last drawn: while it is off screen its text items are
                            // released and it keeps that size.
                            property real drawnWidth: 0
                            property real drawnHeight: 0
                            // Whether its text items exist; follows onScreen once the current change has settled.
                            property bool drawn: false

                            readonly property real blockTop: column.y + content.y + y
                            // The last blocks are always drawn: they are the ones still growing, and the bubble may
                            // not have grown to show them yet.
                            readonly property bool onScreen: isTail
                                                             || (blockTop + drawnHeight >= row.visibleTop
                                                                 && blockTop <= row.visibleBottom)

                            implicitWidth: drawnWidth
                            implicitHeight: drawnHeight
                            width: implicitWidth
                            height: implicitHeight

                            // None or one text item, which reports its size to the block. (A Repeater: Qt 6.4's
                            // Loader cannot create a component bound to this file.)
                            Repeater {
                                model: block.drawn ? 1 : 0
                                delegate: block.kind === "code" ? codeBlock : proseBlock
                            }
                            // Once the current change has settled: drawing changes the sizes onScreen reads.
                            Binding {
                                target: block
                                property: "drawn"
                                value: block.onScreen
                                delayed: true
                            }

                            Component {
                                id: proseBlock
                                TextEdit {
                                    id: prose
                                    width: Math.min(implicitWidth, row.innerMaxWidth)
                                    onWidthChanged: block.drawnWidth = width
                                    onHeightChanged: block.drawnHeight = height
                                    Component.onCompleted: {
                                        block.drawnWidth = prose.width
                                        block.drawnHeight = prose.height
                                    }
                                    readOnly: true
                                    selectByMouse: true
                                    textFormat: TextEdit.RichText
                                    wrapMode: TextEdit.Wrap
                                    text: block.html
                                    color: row.textColor
                                    selectionColor: Theme.primaryContainer
                                    selectedTextColor: Theme.primaryContainerText
                                    font.pixelSize: 15
                                    onLinkActivated: link => row.linkActivated(link)
                                    HoverHandler {
                                        cursorShape: prose.hoveredLink ? Qt.PointingHandCursor : Qt.IBeamCursor
                                    }
                                }
                            }

                            Component {
                                id: codeBlock
                                Rectangle {
                                    id: codeFrame
                                    width: Math.min(codeText.implicitWidth + 16, row.innerMaxWidth)
                                    height: codeText.implicitHeight + 16
                                    onWidthChanged: block.drawnWidth = width
                                    onHeightChanged: block.drawnHeight = height
                                    Component.onCompleted: {
                                        block.drawnWidth = codeFrame.width
                                        block.drawnHeight = codeFrame.height
                                    }
                                    color: row.codeBackground
                                    border.color: Theme.outlineVariant
                                    border.width: 1
                                    radius: 4
                                    TextEdit {
                                        id: codeText
                                        x: 8
                                        y: 8
                                        width: parent.width - 16
                                        readOnly: true
                                        selectByMouse: true
                                        textFormat: TextEdit.PlainText
                                        wrapMode: TextEdit.Wrap
                                        text: block.code
                                        color: row.textColor
                                        font.family: row.blocks.codeFontFamily
                                        font.pixelSize: 14
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Label {
            x: row.isUser ? column.width - width : 0
            text: row.time
            font.pixelSize: 11
            color: Theme.grey600
        }
    }
}
