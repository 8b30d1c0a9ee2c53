import QtQuick
import QtQuick.Controls
import Quillo.Design
import Quillo.Widgets
import Quillo.Training

// The training screen: the title bar with its four actions and the connection dot, the usage and
// mastery strips, the conversation (newest at the bottom), the model download strip, the turn hint
// and the input bar. It draws the controller's state and forwards the learner's actions; it holds
// no state of its own.
Item {
    id: page
    objectName: "trainingScreen"
    // The practice socket's address.
    property string wsUrl

    readonly property var turn: controller.turn
    // The answer window is open: forced, or the tutor waits for an answer.
    readonly property bool windowOpen: turn.inputWindowForced || turn.phase === "awaitingAnswer"
    readonly property real usageShare: ViewValues.unitShare(controller.contextRatio)
    readonly property color usageColour: ViewValues.usageColor(controller.contextRatio)
    readonly property color ink: AppColors.scheme.onSurface

    TrainingController {
        id: controller
        wsUrl: page.wsUrl
        navigator: WindowUi.navigator
        dialogs: WindowUi.dialogs
        notices: WindowUi.notices
    }

    Component.onCompleted: controller.start()
    Component.onDestruction: controller.dispose()

    // Space held anywhere but in the text field is push-to-talk, with the microphone's rules; Esc
    // cancels a hold.
    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_Space) {
            if (!event.isAutoRepeat)
                inputBar.holdKeyPressed()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape && inputBar.mic.gesture.pressed) {
            inputBar.holdKeyAborted()
            event.accepted = true
        }
    }
    Keys.onReleased: function(event) {
        if (event.key === Qt.Key_Space) {
            if (!event.isAutoRepeat)
                inputBar.holdKeyReleased()
            event.accepted = true
        }
    }

    Rectangle {
        anchors.fill: parent
        color: AppColors.bg
    }

    Column {
        id: top
        width: page.width

        // Title bar (an MD3 top app bar: 64 high, title large, 24 px action icons).
        Rectangle {
            id: titleBar
            width: parent.width
            height: 64
            color: AppColors.scheme.surface

            Label {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Quillo"
                color: page.ink
                font.pixelSize: 22
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0

                TitleAction {
                    objectName: "banksAction"
                    glyph: "📚"
                    tip: "题库"
                    onClicked: controller.openLibraryManagement()
                }
                TitleAction {
                    objectName: "settingsAction"
                    glyph: "⚙"
                    tip: "设置"
                    onClicked: controller.openSettings()
                }
                TitleAction {
                    objectName: "ttsAction"
                    glyph: controller.ttsEnabled ? "🔊" : "🔇"
                    tip: controller.ttsEnabled ? "关闭语音播报" : "开启语音播报"
                    onClicked: controller.onTtsToggle()
                }
                TitleAction {
                    objectName: "windowAction"
                    glyph: page.turn.inputWindowForced ? "🔓" : "🔒"
                    emphasised: page.turn.inputWindowForced
                    tip: page.turn.inputWindowForced ? "输入窗口：强制开放（点按恢复自动）" : "输入窗口：自动"
                    onClicked: page.turn.toggleInputWindow()
                }
                Item { width: 8; height: 1 }
                ConnectionIndicator {
                    objectName: "connectionIndicator"
                    anchors.verticalCenter: parent.verticalCenter
                    socketState: controller.connectionState
                }
            }
        }

        // Usage strip: tokens used and the share of the context window.
        Rectangle {
            objectName: "usageStrip"
            width: parent.width
            height: usageRow.height + 12
            color: AppColors.scheme.surfaceContainerHighest
            Row {
                id: usageRow
                x: 12
                y: 6
                width: parent.width - 24
                spacing: 0
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "🪙"
                    font.pixelSize: 13
                    height: 16
                    verticalAlignment: Text.AlignVCenter
                    Accessible.ignored: true
                }
                Item { width: 4; height: 1 }
                Text {
                    id: tokensText
                    objectName: "tokensText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "tokens " + controller.totalTokens
                    color: page.ink
                    font.pixelSize: 12
                    font.letterSpacing: 0.4
                }
                Item { width: 12; height: 1 }
                Text {
                    id: contextText
                    objectName: "contextText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "context " + ViewValues.percent(page.usageShare) + "%"
                    color: page.ink
                    font.pixelSize: 12
                    font.letterSpacing: 0.4
                }
                Item { width: 8; height: 1 }
                Rectangle {
                    objectName: "usageTrack"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, usageRow.width - x)
                    height: 8
                    radius: 4
                    color: Qt.rgba(page.usageColour.r, page.usageColour.g, page.usageColour.b, 0.2)
                    Rectangle {
                        objectName: "usageFill"
                        width: parent.width * page.usageShare
                        height: parent.height
                        radius: 4
                        color: page.usageColour
                        visible: width > 0
                    }
                }
            }
        }

        // Mastery strip, only while there are statistics.
        Rectangle {
            objectName: "masteryStrip"
            visible: controller.masteryLine !== ""
            width: parent.width
            height: visible ? masteryText.height + 12 : 0
            color: AppColors.scheme.surfaceContainerHighest
            Text {
                id: masteryText
                x: 12 + 1
                y: 6
                width: parent.width - 25
                text: controller.masteryLine
                elide: Text.ElideRight
                maximumLineCount: 1
                color: page.ink
                font.pixelSize: 12
                font.letterSpacing: 0.4
            }
        }
    }

    // The conversation, laid out from the bottom: when it is shorter than the view it sits on the
    // bottom edge, and a new item at the end keeps the view on the newest one.
    ListView {
        id: conversation
        objectName: "conversation"
        anchors.top: top.bottom
        anchors.bottom: bottomColumn.top
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        model: controller.conversation
        spacing: 10
        leftMargin: 12
        rightMargin: 12
        // The bottom spacing is a footer, so that scrolling to the end shows it too.
        footer: Item { width: 1; height: 12 }
        topMargin: 12
        activeFocusOnTab: true
        keyNavigationEnabled: true
        // No item is current until the learner moves through the list with the arrow keys, so
        // that focusing the list does not put a bubble's button under the Space key.
        currentIndex: -1
        reuseItems: true
        cacheBuffer: 400
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: "对话"
        ScrollBar.vertical: ScrollBar {}

        property bool followEnd: true
        onMovementEnded: followEnd = atYEnd
        onCountChanged: if (followEnd) Qt.callLater(positionViewAtEnd)
        onHeightChanged: {
            Qt.callLater(fitToBottom)
            if (followEnd)
                Qt.callLater(positionViewAtEnd)
        }
        onContentHeightChanged: Qt.callLater(fitToBottom)
        // A conversation shorter than the view starts lower, so that it rests on the bottom edge.
        function fitToBottom() {
            topMargin = Math.max(12, height - contentHeight)
        }
        Component.onCompleted: positionViewAtEnd()

        // One delegate component per kind of item (see MessageDelegate).
        delegate: MessageDelegate {}
    }

    Column {
        id: bottomColumn
        anchors.bottom: parent.bottom
        width: page.width

        // Model download strip, only while a download reports progress.
        Rectangle {
            objectName: "downloadStrip"
            visible: controller.downloadProgress >= 0
            width: parent.width
            height: visible ? downloadColumn.height + 16 : 0
            color: AppColors.scheme.secondaryContainer
            Column {
                id: downloadColumn
                x: 16
                y: 8
                width: parent.width - 32
                spacing: 6
                Text {
                    objectName: "downloadText"
                    text: "首次使用正在下载" + (controller.downloadLabel !== "" ? controller.downloadLabel : "语音")
                          + "模型（" + ViewValues.percent(controller.downloadProgress) + "%）…"
                    color: AppColors.scheme.onSecondaryContainer
                    font.pixelSize: 12
                    font.letterSpacing: 0.4
                }
                ProgressBar {
                    width: parent.width
                    from: 0
                    to: 1
                    value: Math.max(0, controller.downloadProgress)
                    Accessible.name: "模型下载进度"
                }
            }
        }

        TurnHint {
            objectName: "turnHint"
            x: 16
            height: implicitHeight + 8
            phase: page.turn.phase
            speaking: page.turn.speaking
        }

        UserInputBar {
            id: inputBar
            objectName: "inputBar"
            width: parent.width
            recording: page.turn.isRecording
            voiceMode: page.turn.voiceMode
            ttsSpeaking: page.turn.speaking
            level: page.turn.micLevel
            liveText: page.turn.isRecording || page.turn.voiceMode ? page.turn.liveText : ""
            inputHint: page.windowOpen ? "" : page.turn.turnHint
            locked: !page.windowOpen
            onUserText: function(text) { page.turn.onUserText(text) }
            onVoiceModeToggle: page.turn.onVoiceModeToggle()
            onSkipSpeech: page.turn.onSkipSpeech()
            onRecordStart: page.turn.onRecordStart()
            onRecordSend: page.turn.onRecordSend()
            onRecordCancel: page.turn.onRecordCancel()
        }
    }
}
