import QtQuick
import Quillo.Widgets

// The connection dot at the end of the title bar: green with a glow when connected, orange and
// blinking while connecting, red with "!" on error, grey when disconnected. The blink runs only
// while connecting, so an idle screen does not repaint.
Item {
    id: indicator
    // The socket state: "connected", "connecting", "disconnected" or "error".
    property string socketState: "disconnected"

    readonly property bool blinking: socketState === "connecting"
    // The blink's current opacity, swung between 1.0 and 0.2 while blinking.
    property real blinkValue: 1.0

    implicitWidth: 12
    implicitHeight: 12
    // A status, not a control: screen readers announce an indicator role as "unknown".
    Accessible.role: Accessible.StatusBar
    Accessible.name: socketState === "connected" ? "在线" : socketState === "connecting" ? "连接中" : "离线"

    SequentialAnimation on blinkValue {
        running: indicator.blinking
        loops: Animation.Infinite
        NumberAnimation { from: 1.0; to: 0.2; duration: 600; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 0.2; to: 1.0; duration: 600; easing.type: Easing.InOutQuad }
        onRunningChanged: if (!running) indicator.blinkValue = 1.0
    }

    SoftShadow {
        anchors.fill: dot
        visible: indicator.socketState === "connected"
        radius: 6
        spread: 6
        strength: 0.6
        color: "#4CAF50"
    }
    Rectangle {
        id: dot
        objectName: "connectionDot"
        width: 12
        height: 12
        radius: 6
        opacity: indicator.blinking ? indicator.blinkValue : 1.0
        color: indicator.socketState === "connected" ? "#4CAF50"
             : indicator.socketState === "connecting" ? "#FF9800"
             : indicator.socketState === "error" ? "#F44336" : "#9E9E9E"
        Text {
            anchors.centerIn: parent
            visible: indicator.socketState === "error"
            text: "!"
            color: "white"
            font.pixelSize: 9
            font.bold: true
        }
    }
}
