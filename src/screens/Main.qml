import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Templates as T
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

    function pageFor(route: var): var {
        if (route.page === "FileViewerPage")
            return { component: fileViewerPage, properties: { routeName: route.name } }
        return { component: mainScreen, properties: {} }
    }

    // Opens a page by route name, through the one route generation function.
    function openRoute(name: string, operation: int) {
        const target = pageFor(AppRouter.route(name))
        stack.push(target.component, target.properties, operation)
    }

    // Dialogs are made when opened and destroyed when closed, so their state lives exactly as long as they do.
    function openDialog(component: Component, properties: var) {
        const dialog = component.createObject(Overlay.overlay, properties) as T.Popup
        dialog.closed.connect(dialog.destroy)
        dialog.open()
    }

    // Every page and dialog is opened here, on request of the Navigator.
    Connections {
        target: Navigator
        function onFileListRequested(title: string, subfolders: var, allowEditing: bool, folderPath: string) {
            stack.push(fileListPage, { title: title, subfolders: subfolders, allowEditing: allowEditing,
                                       folderPath: folderPath })
        }
        function onMaintenanceRequested() {
            stack.push(maintenancePage)
        }
        function onChatRequested() {
            stack.push(chatScreen)
        }
        function onLoginDialogRequested(closeOnOutside: bool) {
            app.openDialog(loginDialog, { closeOnOutside: closeOnOutside })
        }
        function onFindAccountDialogRequested() {
            app.openDialog(findAccountDialog, {})
        }
        function onUpdateDialogRequested(text: string) {
            app.openDialog(updateDialog, { text: text })
        }
        function onProductDetailsRequested(product: var) {
            app.openDialog(productDetailDialog, { product: product })
        }
        function onDeviceDetailsRequested(machineId: string, sensorId: string, name: string) {
            app.openDialog(deviceDetailDialog, { machineId: machineId, sensorId: sensorId, deviceName: name })
        }
        function onRouteRequested(name: string) {
            app.openRoute(name, StackView.PushTransition)
        }
        function onBackRequested() {
            if (stack.depth > 1)
                stack.pop()
        }
    }

    // Back from a pushed page. A modal dialog (the update gate among them) keeps these keys to itself.
    Shortcut {
        sequences: ["Alt+Left", "Esc", "Back"]
        enabled: stack.depth > 1
        onActivated: Navigator.back()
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
        id: productDetailDialog
        ProductDetailDialog {}
    }
    Component {
        id: deviceDetailDialog
        AiDeviceDetailDialog {}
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
