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
    function openRoute(name) {
        const target = pageFor(AppRouter.route(name))
        stack.push(target.component, target.properties)
    }

    Component {
        id: mainScreen
        MainScreen {}
    }

    Component {
        id: fileViewerPage
        FileViewerPage {}
    }

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        Component.onCompleted: app.openRoute(app.initialRoute)
    }
}
