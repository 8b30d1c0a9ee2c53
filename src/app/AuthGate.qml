import QtQuick
import QtQuick.Controls
import Quillo.Widgets
import Quillo.App

// The session gate: a blank page with a centred progress indicator until the saved login has been
// restored; then it opens the training or the login screen with `wsUrl`, once.
Item {
    id: gate
    objectName: "authGate"
    // The WebSocket URL handed on to the screen the gate opens.
    property string wsUrl

    SessionGate {
        id: session
        navigator: WindowUi.navigator
        wsUrl: gate.wsUrl
    }

    Component.onCompleted: session.start()
    Component.onDestruction: session.dispose()

    BusyIndicator {
        anchors.centerIn: parent
        running: true
        Accessible.name: "正在加载"
    }
}
