import QtQuick

// The blinking white dot of the recording panel: opacity 0.3 to 1.0 and back, 700 ms each way.
Rectangle {
    id: dot
    property real size: 16
    width: size
    height: size
    radius: size / 2
    color: "white"

    SequentialAnimation on opacity {
        running: dot.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0.3; to: 1.0; duration: 700; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1.0; to: 0.3; duration: 700; easing.type: Easing.InOutQuad }
    }
}
