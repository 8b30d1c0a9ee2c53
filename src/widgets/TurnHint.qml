import QtQuick

// One line under the conversation saying whose turn it is.
Row {
    id: hint
    // The controller's phase: "booting", "awaitingAnswer" or "processing".
    property string phase
    // Whether the tutor's speech is playing.
    property bool speaking: false

    readonly property var look: phase === "booting" ? ["⏳", "#9E9E9E", "准备中…"]
        : phase === "awaitingAnswer" ? ["🗣", "#4CAF50", "🎤 该你作答了"]
        : speaking ? ["🔊", "#FF9800", "老师正在说…"]
        : ["🧠", "#FF9800", "老师思考中…"]

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: look[2]

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: hint.look[0]
        color: hint.look[1]
        font.pixelSize: 16
    }
    Text {
        objectName: "turnHintText"
        anchors.verticalCenter: parent.verticalCenter
        text: hint.look[2]
        color: hint.look[1]
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
}
