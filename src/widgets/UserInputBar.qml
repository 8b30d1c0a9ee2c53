import QtQuick
import QtQuick.Controls
import Quillo.Design
import Quillo.Widgets

// The answer strip at the bottom of the training screen: a one-line text field with a send button
// and the microphone button, the hint line under it, and the recording panel floating above while
// the controller records. It holds no session logic: it reports the learner's gestures.
Item {
    id: bar
    // The controller is capturing speech (push-to-talk or voice mode).
    property bool recording: false
    // Voice mode (hands-free listening) is on.
    property bool voiceMode: false
    // The tutor's speech is playing.
    property bool ttsSpeaking: false
    // The latest microphone level, nominally 0..1.
    property real level: 0
    // The text shown in the recording panel ("" for none).
    property string liveText
    // Replaces the field's hint when not empty.
    property string inputHint
    // Input is closed: field, send button and microphone take no input.
    property bool locked: false

    // A typed answer was submitted (trimmed, not empty).
    signal userText(string text)
    signal voiceModeToggle()
    signal skipSpeech()
    signal recordStart()
    signal recordSend()
    signal recordCancel()

    // The microphone reported that cancel is armed.
    property bool recCancel: false

    readonly property bool pttRecording: recording && !voiceMode
    readonly property bool tutorReading: ttsSpeaking && !pttRecording
    readonly property alias field: field
    readonly property alias mic: mic

    // Push-to-talk from a key held elsewhere on the screen (not in the text field).
    function holdKeyPressed() { mic.gesture.press() }
    function holdKeyReleased() { mic.gesture.release() }
    function holdKeyAborted() { mic.gesture.abort() }

    function submit() {
        const text = field.text.trim()
        if (text === "")
            return
        bar.userText(text)
        field.clear()
    }

    implicitHeight: 16 + box.height + 6 + hintLine.implicitHeight + 8

    Rectangle {
        id: box
        x: 16
        y: 16
        width: bar.width - 32
        height: 64
        radius: 32
        color: AppColors.scheme.surface
        border.width: 1
        border.color: AppColors.blueDim

        TextField {
            id: field
            objectName: "answerField"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: send.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            enabled: !bar.locked
            background: Item {}
            leftPadding: 0
            rightPadding: 0
            color: AppColors.text
            placeholderTextColor: AppColors.textTertiary
            font.pixelSize: 15
            placeholderText: bar.inputHint !== "" ? bar.inputHint
                : bar.locked ? "连接中，稍候片刻…"
                : bar.voiceMode ? "语音直聊模式：直接说话即可"
                : "用英语说点什么，或长按麦克风…"
            Accessible.name: "回答"
            Accessible.description: placeholderText
            onAccepted: if (!bar.locked) bar.submit()
        }
        SendButton {
            id: send
            objectName: "sendButton"
            anchors.right: mic.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            enabled: !bar.locked && field.text.trim() !== ""
            onClicked: bar.submit()
        }
        MicButton {
            id: mic
            objectName: "micButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            locked: bar.locked
            recording: bar.recording
            voiceMode: bar.voiceMode
            ttsSpeaking: bar.ttsSpeaking
        }
    }

    Connections {
        target: mic.gesture
        function onVoiceModeToggle() { bar.voiceModeToggle() }
        function onSkipSpeech() { bar.skipSpeech() }
        function onRecordStart() { bar.recordStart() }
        function onRecordSend() { bar.recordSend() }
        function onRecordCancel() { bar.recordCancel() }
        function onRecCancelChanged(armed) { bar.recCancel = armed }
    }

    Text {
        id: hintLine
        objectName: "micHint"
        x: 16 + 16
        y: box.y + box.height + 6
        width: bar.width - 64
        elide: Text.ElideRight
        font.pixelSize: 12
        text: bar.tutorReading ? "老师正在朗读：点击麦克风可跳过"
            : bar.voiceMode ? "语音直聊模式：单击麦克风退出"
            : bar.recCancel ? "松开手指取消发送"
            : "长按麦克风说话 · 松开发送 · 上滑取消"
        color: bar.tutorReading ? AppColors.amber
            : bar.voiceMode ? AppColors.primary
            : AppColors.textTertiary
    }

    Loader {
        id: overlay
        objectName: "recordingOverlay"
        active: bar.recording
        x: 16
        width: bar.width - 32
        y: bar.height - 108 - height
        z: 5
        sourceComponent: RecordingOverlay {
            level: bar.level
            liveText: bar.liveText
        }
    }
}
