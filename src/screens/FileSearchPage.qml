pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// Finds a document anywhere in the archive by a part of its name.
Page {
    id: page
    objectName: "fileSearchPage"
    Accessible.role: Accessible.Pane
    Accessible.name: "搜索文件"

    property alias allowEditing: searchState.allowEditing

    FileSearchPageState {
        id: searchState
        objectName: "fileSearchPageState"
        auth: Session
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
        onErrorDialogRequested: message => errorDialog.show(message)
        onFolderDialogRequested: candidates => folderDialog.ask(candidates)
        onOptionsSheetRequested: sheet => optionsSheet.show(sheet)
        onImagePreviewRequested: imagePreview.open()
    }

    StackView.onActivated: field.forceActiveFocus()

    header: ToolBar {
        Material.background: Theme.surface
        Material.elevation: 1
        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 12
            spacing: 4
            ToolButton {
                Accessible.name: "返回"
                onClicked: Navigator.back()
                contentItem: MaterialIcon {
                    name: "arrow_back"
                }
            }
            TextField {
                id: field
                objectName: "searchField"
                Layout.fillWidth: true
                enabled: searchState.signedIn
                placeholderText: searchState.placeholder
                Accessible.name: searchState.placeholder
                maximumLength: 64
                selectByMouse: true
                inputMethodHints: Qt.ImhNoPredictiveText
                onTextEdited: searchState.edited(text)
                onAccepted: searchState.submit()
                Keys.onEscapePressed: event => {
                    if (text === "") {
                        event.accepted = false
                        return
                    }
                    clear()
                    searchState.edited("")
                }
            }
            BusyIndicator {
                objectName: "searchBusy"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                running: searchState.searching
                visible: running
                Accessible.name: "正在搜索"
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "searchErrorText"
            visible: searchState.searchError !== ""
            Layout.fillWidth: true
            Layout.margins: 16
            text: searchState.searchError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            Accessible.name: text
        }

        Label {
            objectName: "truncatedText"
            visible: searchState.truncated
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.topMargin: 8
            text: "仅显示前 100 条结果"
            color: Theme.grey600
            font.pixelSize: 13
            Accessible.name: text
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "noMatchesView"
                anchors.centerIn: parent
                visible: searchState.noMatches
                spacing: 10
                MaterialIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "search_off"
                    size: 48
                    color: "#bdbdbd"
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "未找到匹配的文件"
                    color: Theme.grey600
                    Accessible.name: text
                }
            }

            Label {
                anchors.centerIn: parent
                visible: !searchState.signedIn
                text: "请先登录"
                color: Theme.grey600
                Accessible.name: text
            }

            ListView {
                id: list
                objectName: "searchResults"
                anchors.fill: parent
                model: searchState.entries
                clip: true
                ScrollBar.vertical: ScrollBar {}
                delegate: FileRow {
                    width: list.width
                    onClicked: searchState.openResult(index)
                    Keys.onReturnPressed: searchState.openResult(index)
                    Keys.onEnterPressed: searchState.openResult(index)
                }
            }
        }
    }

    FolderSelectionDialog {
        id: folderDialog
        onChosen: folder => searchState.folderChosen(folder)
    }

    FileOptionsSheet {
        id: optionsSheet
        onActionChosen: action => searchState.sheetAction(action)
        onCopyPassword: password => searchState.copyPassword(password)
    }

    LoadingDialog {
        message: searchState.loadingMessage
        visible: searchState.loadingMessage !== ""
    }

    DownloadProgressDialog {
        progress: searchState.downloadProgress
        percentText: searchState.downloadPercent
        visible: searchState.downloading
        onCancel: searchState.cancelDownload()
    }

    ImagePreviewDialog {
        id: imagePreview
        pageState: searchState
    }

    OperationErrorDialog {
        id: errorDialog
    }
}
