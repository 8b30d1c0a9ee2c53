import QtQuick
import QtQuick.Controls

// The window's page stack, driven by the Navigator: pages are made from their QML file with
// their properties, and destroyed when they leave.
StackView {
    id: stack

    function pushPage(source, properties) {
        return stack.push(source, properties)
    }
    // Every page goes; the new one is the only page.
    function replaceAllPages(source, properties) {
        return stack.replace(null, source, properties)
    }
    function popPage() {
        return stack.pop()
    }
}
