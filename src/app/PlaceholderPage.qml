import QtQuick
import QtQuick.Controls
import Quillo.Widgets

// A page that is not built yet: shows its title and returns with a button, so the pages that
// open it run their return paths through the navigator.
Item {
    id: placeholder
    property string title
    // Handed over by the opening page; unused until the real page exists.
    property var socket
    property string wsUrl
    property string token

    Column {
        anchors.centerIn: parent
        spacing: 16
        Label { text: placeholder.title }
        Button {
            objectName: "placeholderBack"
            text: "返回"
            onClicked: WindowUi.navigator.pop()
        }
    }
}
