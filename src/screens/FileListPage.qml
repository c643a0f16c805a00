pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Velmora

// One level of the cloud archive: a ledger category's root or a sub-folder below it.
Page {
    id: page
    objectName: "fileListPage"
    Accessible.role: Accessible.Pane
    Accessible.name: listState.appBarTitle

    property alias subfolders: listState.subfolders
    property alias allowEditing: listState.allowEditing
    property alias folderPath: listState.folderPath
    // The entry animation's two curves, run together by one 400 ms animation.
    property real entryFade: 1
    property real entrySlide: 1

    FileListPageState {
        id: listState
        objectName: "fileListPageState"
        auth: Session
        title: page.title
        onSnackBar: (text, duration, tone) => SnackBarHub.show(text, duration, tone)
        onEntriesAnimationRequested: entryAnimation.restart()
        onErrorDialogRequested: message => errorDialog.show(message)
        onFilePickerRequested: targetFolder => {
            filePicker.targetFolder = targetFolder
            filePicker.open()
        }
        onRenameDialogRequested: request => renameDialog.ask(request)
        onFolderDialogRequested: candidates => folderDialog.ask(candidates)
        onOptionsSheetRequested: sheet => optionsSheet.show(sheet)
        onImagePreviewRequested: imagePreview.open()
        onLoadFinished: list.refreshing = false
    }

    // After the first frame has been shown: the file service and the first load.
    Connections {
        target: page.Window.window
        enabled: !listState.started
        function onFrameSwapped() {
            listState.start()
        }
    }

    StackView.onActivated: listState.pageActivated()

    ParallelAnimation {
        id: entryAnimation
        NumberAnimation {
            target: page
            property: "entryFade"
            from: 0
            to: 1
            duration: 400
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
        NumberAnimation {
            target: page
            property: "entrySlide"
            from: 0
            to: 1
            duration: 400
            easing.type: Easing.OutQuart
        }
    }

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
                objectName: "fileListTitle"
                Layout.fillWidth: true
                text: listState.appBarTitle
                textFormat: Text.PlainText
                font.pixelSize: 18
                elide: Text.ElideRight
            }
            ToolButton {
                id: uploadButton
                objectName: "uploadButton"
                visible: listState.allowEditing
                Accessible.name: listState.uploadTooltip
                ToolTip {
                    visible: uploadButton.hovered
                    // The folder's name comes from the service: shown as written, never as markup.
                    contentItem: Label {
                        text: listState.uploadTooltip
                        textFormat: Text.PlainText
                        color: "white"
                    }
                }
                onClicked: listState._pickAndUploadFile()
                contentItem: MaterialIcon {
                    name: "upload_file"
                }
            }
            ToolButton {
                id: menuButton
                objectName: "uploadMenuButton"
                visible: listState.showUploadMenu
                Accessible.name: "上传到其它子文件夹"
                ToolTip.visible: hovered
                ToolTip.text: "上传到其它子文件夹"
                onClicked: uploadMenu.open()
                contentItem: MaterialIcon {
                    name: "create_new_folder"
                }
                Menu {
                    id: uploadMenu
                    y: menuButton.height
                    Repeater {
                        model: listState.subfolders
                        MenuItem {
                            id: folderItem
                            required property string modelData
                            text: "上传到 \"" + modelData + "\""
                            onTriggered: listState._pickAndUploadFile(modelData)
                            contentItem: RowLayout {
                                spacing: 12
                                MaterialIcon {
                                    name: "folder"
                                    size: 20
                                    color: "#009688"
                                }
                                Label {
                                    text: folderItem.text
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The service's hint for this level.
        Rectangle {
            objectName: "hintCard"
            visible: listState.hint !== ""
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.bottomMargin: 4
            implicitHeight: hintRow.implicitHeight + 20
            radius: 8
            color: "#e0f2f1"
            RowLayout {
                id: hintRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8
                MaterialIcon {
                    Layout.alignment: Qt.AlignTop
                    name: "info"
                    size: 18
                    color: Theme.primary
                }
                Label {
                    objectName: "hintText"
                    Layout.fillWidth: true
                    text: listState.hint
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: 9.4
                    color: Theme.surfaceText
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                visible: listState.mainArea === FileListPageState.Loading
                running: visible
            }

            ColumnLayout {
                objectName: "loadErrorView"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                visible: listState.mainArea === FileListPageState.LoadFailed
                spacing: 10
                MaterialIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "cloud_off"
                    size: 48
                    color: "#bdbdbd"
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "加载文件失败"
                    font.pixelSize: 16
                }
                Label {
                    objectName: "loadErrorText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: listState.loadError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.grey600
                }
                IconTextButton {
                    Layout.alignment: Qt.AlignHCenter
                    text: "重试"
                    iconName: "refresh"
                    onClicked: listState.retry()
                }
            }

            ColumnLayout {
                objectName: "emptyView"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                visible: listState.mainArea === FileListPageState.Empty
                spacing: 12
                MaterialIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "folder_off"
                    size: 48
                    color: "#bdbdbd"
                }
                Label {
                    objectName: "emptyText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: listState.emptyText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.grey600
                }
                IconTextButton {
                    objectName: "emptyUploadButton"
                    Layout.alignment: Qt.AlignHCenter
                    visible: listState.emptyButtonText !== ""
                    text: listState.emptyButtonText
                    iconName: "upload"
                    highlighted: true
                    onClicked: listState._pickAndUploadFile()
                }
            }

            BusyIndicator {
                objectName: "pullRefreshIndicator"
                anchors.top: parent.top
                anchors.topMargin: 8
                anchors.horizontalCenter: parent.horizontalCenter
                z: 1
                running: list.visible && (list.refreshing || list.verticalOvershoot < -70)
                visible: running
            }

            ListView {
                id: list
                objectName: "fileList"
                anchors.fill: parent
                visible: listState.mainArea === FileListPageState.Entries
                model: listState.entries
                clip: true
                boundsBehavior: Flickable.DragOverBounds
                ScrollBar.vertical: ScrollBar {}

                // Pull-to-refresh: released more than 70 px beyond the top.
                property bool refreshing: false
                onDragEnded: {
                    if (verticalOvershoot < -70 && !refreshing) {
                        refreshing = true
                        listState.refresh()
                    }
                }

                delegate: FileRow {
                    width: list.width
                    fade: page.entryFade
                    slide: page.entrySlide
                    onClicked: listState.openEntry(index)
                }
            }
        }
    }

    FileDialog {
        id: filePicker
        property string targetFolder
        title: "选择要上传的文件"
        fileMode: FileDialog.OpenFile
        currentFolder: listState.pickerFolder
        onAccepted: listState.filePicked(selectedFile, targetFolder)
        onRejected: listState.filePickCancelled()
    }

    RenameDialog {
        id: renameDialog
        onAnswered: (request, text, keepOriginal) =>
                    listState.renameAnswered(request.filePath, request.targetFolder, text, keepOriginal)
    }

    FolderSelectionDialog {
        id: folderDialog
        onChosen: folder => listState.folderChosen(folder)
    }

    FileOptionsSheet {
        id: optionsSheet
        onActionChosen: action => listState.sheetAction(action)
        onCopyPassword: password => listState.copyPassword(password)
    }

    LoadingDialog {
        message: listState.loadingMessage
        visible: listState.loadingMessage !== ""
    }

    DownloadProgressDialog {
        progress: listState.downloadProgress
        percentText: listState.downloadPercent
        visible: listState.downloading
        onCancel: listState.cancelDownload()
    }

    ImagePreviewDialog {
        id: imagePreview
        pageState: listState
    }

    OperationErrorDialog {
        id: errorDialog
    }
}
