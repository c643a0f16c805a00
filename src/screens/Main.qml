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

    // Pages and dialogs other than the main screen are compiled the first time they are opened: the start then
    // compiles the main screen alone, and loads no plugin that only they import (the file dialog's).
    property var lazyComponents: ({})
    function lazy(file: string): Component {
        let component = lazyComponents[file]
        if (!component) {
            component = Qt.createComponent(Qt.resolvedUrl(file + ".qml"))
            if (component.status === Component.Error)
                console.error(component.errorString())
            lazyComponents[file] = component
        }
        return component
    }

    function pageFor(route: var): var {
        if (route.page === "FileViewerPage")
            return { component: app.lazy("FileViewerPage"), properties: { routeName: route.name } }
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
            stack.push(app.lazy("FileListPage"), { title: title, subfolders: subfolders, allowEditing: allowEditing,
                                       folderPath: folderPath })
        }
        function onFileSearchRequested(allowEditing: bool) {
            stack.push(app.lazy("FileSearchPage"), { allowEditing: allowEditing })
        }
        function onMaintenanceRequested() {
            stack.push(app.lazy("MaintenanceCategoryListPage"))
        }
        function onChatRequested() {
            stack.push(app.lazy("AiChatScreen"))
        }
        function onLoginDialogRequested(closeOnOutside: bool) {
            app.openDialog(app.lazy("LoginDialog"), { closeOnOutside: closeOnOutside })
        }
        function onFindAccountDialogRequested() {
            app.openDialog(app.lazy("FindAccountDialog"), {})
        }
        function onUpdateDialogRequested(text: string) {
            app.openDialog(app.lazy("MandatoryUpdateDialog"), { text: text })
        }
        function onProductDetailsRequested(product: var) {
            app.openDialog(app.lazy("ProductDetailDialog"), { product: product })
        }
        function onDeviceDetailsRequested(machineId: string, sensorId: string, name: string) {
            app.openDialog(app.lazy("AiDeviceDetailDialog"),
                           { machineId: machineId, sensorId: sensorId, deviceName: name })
        }
        function onRouteRequested(name: string) {
            app.openRoute(name, StackView.PushTransition)
        }
        function onBackRequested() {
            if (stack.depth > 1)
                stack.pop()
        }
    }

    // A device status notification was activated: the window comes forward on its first page (the home tab).
    Connections {
        target: DeviceStatusWatcher
        function onActivated() {
            if (app.visibility === Window.Minimized)
                app.showNormal()
            else
                app.show()
            app.raise()
            app.requestActivate()
            if (stack.depth > 1)
                stack.pop(null)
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








    SnackBar {
        id: snackBar
    }

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        // The first page appears at once, without a push animation.
        Component.onCompleted: app.openRoute(app.initialRoute, StackView.Immediate)
    }
}
