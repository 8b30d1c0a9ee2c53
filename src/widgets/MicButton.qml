import QtQuick
import Quillo.Design
import Quillo.Widgets

// The round microphone button: hold to talk (200 ms), slide up more than 40 px to arm cancel, tap
// to enter or leave voice mode, tap to skip the tutor's speech. The pointer and the keyboard
// (Space held while the button has focus, Esc to cancel a hold) drive the same gesture logic.
Item {
    id: mic
    // Input is closed: no gesture is registered.
    property bool locked: false
    // The controller is capturing speech.
    property bool recording: false
    // Voice mode is on.
    property bool voiceMode: false
    // The tutor's speech is playing.
    property bool ttsSpeaking: false

    // The gesture logic; its signals are the button's callbacks.
    readonly property alias gesture: logic

    readonly property bool pttRecording: recording && !voiceMode
    readonly property bool skipMode: ttsSpeaking && !pttRecording
    readonly property bool cancelShown: pttRecording && logic.cancelArmed
    readonly property bool glow: recording || voiceMode
    readonly property color fill: locked ? Qt.rgba(AppColors.primary.r, AppColors.primary.g, AppColors.primary.b, 0.3)
        : skipMode ? AppColors.amber
        : (voiceMode || cancelShown) ? AppColors.danger
        : AppColors.primary
    readonly property string icon: locked ? "🎤"
        : cancelShown ? "🗑"
        : pttRecording ? "⏹"
        : skipMode ? "⏭"
        : voiceMode ? "🎚"
        : "🎤"

    implicitWidth: 52
    implicitHeight: 52
    activeFocusOnTab: true
    enabled: !locked
    scale: logic.pressed && !logic.holding && !voiceMode ? 0.9 : 1.0
    Behavior on scale { NumberAnimation { duration: 90; easing.type: Easing.OutCubic } }

    Accessible.role: Accessible.Button
    Accessible.focusable: true
    Accessible.name: skipMode ? "跳过老师朗读" : voiceMode ? "退出语音直聊" : "麦克风"
    Accessible.description: "长按说话，松开发送，上滑取消"
    Accessible.onPressAction: { logic.press(); logic.release() }

    MicGesture {
        id: logic
        locked: mic.locked
        voiceMode: mic.voiceMode
        ttsSpeaking: mic.ttsSpeaking
    }

    SoftShadow {
        anchors.fill: circle
        visible: mic.glow
        radius: 26
        spread: 18
        strength: 0.55
        color: mic.fill
    }
    Rectangle {
        id: circle
        objectName: "micCircle"
        anchors.fill: parent
        radius: width / 2
        color: mic.fill
        border.width: mic.activeFocus ? 2 : 0
        border.color: AppColors.text
        Text {
            objectName: "micIcon"
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: mic.icon === "⏭" ? -2 : 0
            text: mic.icon
            color: "white"
            font.pixelSize: 26
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: !mic.locked
        preventStealing: true
        onPressed: function(mouse) { mic.forceActiveFocus(Qt.MouseFocusReason); logic.press() }
        onPositionChanged: function(mouse) { logic.move(mouse.y) }
        onReleased: logic.release()
        onCanceled: logic.release()
    }

    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (!event.isAutoRepeat)
                logic.press()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape && logic.pressed) {
            logic.abort()
            event.accepted = true
        }
    }
    Keys.onReleased: function(event) {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (!event.isAutoRepeat)
                logic.release()
            event.accepted = true
        }
    }
}
