import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

ApplicationWindow {
    id: app

    // The route the app opens on; main sets it from the command line.
    property string initialRoute: "/"

    title: "VELMORA"
    width: 1280
    height: 800
    visible: true
    font.family: Theme.fontFamily
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.surfaceText

    function pageFor(route) {
        if (route.page === "FileViewerPage")
            return { component: fileViewerPage, properties: { routeName: route.name } }
        return { component: mainScreen, properties: {} }
    }

    // Opens a page by route name, through the one route generation function.
    function openRoute(name, operation) {
        const target = pageFor(AppRouter.route(name))
        stack.push(target.component, target.properties, operation === undefined ? StackView.PushTransition : operation)
    }

    // Dialogs are made when opened and destroyed when closed, so their state lives exactly as long as they do.
    function openDialog(component, properties) {
        const dialog = component.createObject(Overlay.overlay, properties || {})
        dialog.closed.connect(dialog.destroy)
        dialog.open()
        return dialog
    }
    function openLoginDialog(closeOnOutside) {
        return openDialog(loginDialog, { closeOnOutside: closeOnOutside })
    }
    function openFindAccountDialog() {
        return openDialog(findAccountDialog)
    }
    function openUpdateDialog(text, homeState) {
        const dialog = openDialog(updateDialog, { text: text })
        dialog.downloadPressed.connect(homeState.openDownloadPage)
        return dialog
    }
    function openFileList(title, subfolders, allowEditing) {
        stack.push(fileListPage, { title: title, subfolders: subfolders, allowEditing: allowEditing })
    }
    function openMaintenance() {
        stack.push(maintenancePage)
    }
    function openChat() {
        stack.push(chatScreen)
    }

    Component {
        id: mainScreen
        MainScreen {}
    }

    Component {
        id: fileListPage
        FileListPage {}
    }

    Component {
        id: maintenancePage
        MaintenanceCategoryListPage {}
    }

    Component {
        id: chatScreen
        AiChatScreen {}
    }

    Component {
        id: loginDialog
        LoginDialog {}
    }

    Component {
        id: findAccountDialog
        FindAccountDialog {}
    }

    Component {
        id: updateDialog
        MandatoryUpdateDialog {}
    }

    SnackBar {
        id: snackBar
    }

    Component {
        id: fileViewerPage
        FileViewerPage {}
    }

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        // The first page appears at once, without a push animation.
        Component.onCompleted: app.openRoute(app.initialRoute, StackView.Immediate)
    }
}
