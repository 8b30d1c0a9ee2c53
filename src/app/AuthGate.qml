import QtQuick
import QtQuick.Controls

// The session gate: a blank page with a centred progress indicator until the saved login has been
// restored; then it opens the training or the login screen with `wsUrl`.
Item {
    id: gate
    objectName: "authGate"
    // The WebSocket URL handed on to the screen the gate opens.
    property string wsUrl

    BusyIndicator {
        anchors.centerIn: parent
        running: true
    }
}
