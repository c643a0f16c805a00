import QtQuick
import QtQuick.Controls
import Velmora

Page {
    objectName: "productDisplayLayout"

    ProductListScreenState {
        objectName: "productListScreenState"
    }

    Label {
        anchors.centerIn: parent
        text: "产品"
        font.pixelSize: 20
        color: Theme.surfaceVariantText
    }
}
