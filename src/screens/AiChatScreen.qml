pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The AI environmental expert chat: the conversation from the bottom up, the input row, and a stop button while
// an answer streams in.
Page {
    id: page
    objectName: "aiChatScreen"
    Accessible.role: Accessible.Pane
    Accessible.name: "AI 环保专家"

    AiChatScreenState {
        id: chat
        objectName: "aiChatScreenState"
        auth: Session
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
        onInputCleared: {
            input.clear()
            input.focus = false
            messageList.forceActiveFocus()
        }
        // Once the current changes are laid out, so the newest message is measured at its new size.
        onScrollToBottomRequested: scrollLater.restart()
    }

    Timer {
        id: scrollLater
        interval: 0
        onTriggered: page.scrollToNewest()
    }

    function scrollToNewest() {
        if (messageList.count > 0)
            messageList.positionViewAtBeginning()
    }

    // Inline code sits on the surface colour at 70 % (the model's default); answers use the app's font.
    Component.onCompleted: chat.messages.fontFamily = Theme.fontFamily

    header: ToolBar {
        Material.background: Theme.surface
        Material.elevation: 1
        RowLayout {
            anchors.fill: parent
            ToolButton {
                Accessible.name: "返回"
                onClicked: Navigator.back()
                contentItem: MaterialIcon {
                    name: "arrow_back"
                }
            }
            Label {
                Layout.fillWidth: true
                text: "AI 环保专家"
                font.pixelSize: 20
            }
            ToolButton {
                objectName: "stopButton"
                visible: chat.isStreaming
                Accessible.name: "停止生成"
                ToolTip.visible: hovered
                ToolTip.text: "停止生成"
                onClicked: chat._cancelStream()
                contentItem: MaterialIcon {
                    name: "stop_circle"
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: notice.implicitHeight + 16
            color: "#fff8e1"
            Label {
                id: notice
                anchors.fill: parent
                anchors.margins: 8
                text: "环保专家当前正在测试中，测试版的所有回复内容不代表最终正式版本的效果。由于持续开发调试，可能会出现无法正常对话的情况。所有来自 AI 的建议与回复仅供参考。"
                font.pixelSize: 12
                color: "#424242"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }

        ListView {
            id: messageList
            objectName: "chatMessageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            activeFocusOnTab: false
            // Index 0 is the newest message: at the bottom, the past above it.
            verticalLayoutDirection: ListView.BottomToTop
            topMargin: 8
            bottomMargin: 8
            model: chat.messages
            Accessible.role: Accessible.List
            Accessible.name: "对话"
            ScrollBar.vertical: ScrollBar {}
            delegate: ChatMessageItem {
                width: messageList.width
                maxBubbleWidth: page.width * 0.75
                // In steps of a screen, with a screen to spare either way: the blocks of a long answer look again
                // only when the view has moved a screen, not on every line that arrives.
                visibleTop: Math.floor((messageList.contentY - y) / messageList.height - 1) * messageList.height
                visibleBottom: Math.ceil((messageList.contentY - y) / messageList.height + 2) * messageList.height
                codeBackground: chat.messages.codeBackground
                onLinkActivated: link => chat._launchURL(link)
            }
            TapHandler {
                onTapped: input.focus = false
            }
        }

        Pane {
            Layout.fillWidth: true
            Material.elevation: 4
            Material.background: Theme.surfaceContainerLowest
            padding: 8
            leftPadding: 12
            rightPadding: 12

            RowLayout {
                anchors.fill: parent
                spacing: 8

                Rectangle {
                    id: inputBox
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    // One line to five, then the field scrolls.
                    Layout.preferredHeight: Math.min(input.implicitHeight, inputMetrics.lineSpacing * 5 + input.topPadding
                                                     + input.bottomPadding)
                    radius: 20
                    color: Theme.surfaceContainerHigh
                    border.width: input.activeFocus ? 2 : 0
                    border.color: Theme.primary

                    FontMetrics {
                        id: inputMetrics
                        font: input.font
                    }

                    ScrollView {
                        anchors.fill: parent
                        TextArea {
                            id: input
                            objectName: "chatInput"
                            Accessible.name: "输入问题"
                            placeholderText: "请输入您的问题..."
                            wrapMode: TextArea.Wrap
                            font.pixelSize: 15
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 10
                            bottomPadding: 10
                            background: null
                            onTextChanged: chat.inputText = text
                            // Enter sends; Shift+Enter starts a new line.
                            Keys.onReturnPressed: event => page.enterPressed(event)
                            Keys.onEnterPressed: event => page.enterPressed(event)
                        }
                    }
                }

                RoundButton {
                    id: sendButton
                    objectName: "sendButton"
                    Accessible.name: "发送"
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    Layout.alignment: Qt.AlignBottom
                    enabled: chat.canSend
                    ToolTip.visible: hovered
                    ToolTip.text: "发送"
                    onClicked: chat._sendMessage(input.text)
                    background: Rectangle {
                        radius: width / 2
                        color: sendButton.enabled ? Theme.primary : "#bdbdbd"
                    }
                    contentItem: MaterialIcon {
                        name: "send"
                        color: "white"
                    }
                    onEnabledChanged: switchAnimation.restart()
                    NumberAnimation {
                        id: switchAnimation
                        target: sendButton
                        property: "scale"
                        from: 0.6
                        to: 1
                        duration: 200
                    }
                }
            }
        }
    }

    function enterPressed(event: var) {
        if (event.modifiers & Qt.ShiftModifier) {
            event.accepted = false
            return
        }
        // Sends only what may be sent; the state refuses anything else.
        chat._sendMessage(input.text)
    }
}
