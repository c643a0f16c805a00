import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    title: "bare"
    width: 1280
    height: 800
    visible: true
    Material.theme: Material.Light
    Material.primary: "#006a60"
    Label {
        anchors.centerIn: parent
        text: "首页"
    }
}
