import QtQuick
import Quillo.Design
import Quillo.Widgets

// The floating recording panel: a title, a nine-bar level meter and the text recognised so far;
// red while a voice is heard, primary otherwise, and gently breathing while shown.
Rectangle {
    id: panel
    // The latest microphone level, nominally 0..1.
    property real level: 0
    // The text recognised so far ("" for none).
    property string liveText

    readonly property real lvl: Math.min(1, Math.max(0, Math.min(1, Math.max(0, level)) + 0.04))
    readonly property bool voiced: level > 0.08
    readonly property var weights: [0.35, 0.6, 0.85, 1.0, 0.85, 1.0, 0.85, 0.6, 0.35]

    implicitHeight: content.height + 36
    radius: 32
    border.width: 2
    border.color: Qt.rgba(1, 1, 1, 0.6)
    color: voiced ? AppColors.danger : AppColors.primary
    Behavior on color { ColorAnimation { duration: 200 } }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title.text + (liveText !== "" ? " " + liveText : "")

    SoftShadow {
        anchors.fill: parent
        z: -1
        radius: panel.radius
        spread: 14
        strength: 0.18
        offsetY: 6
    }

    SequentialAnimation on scale {
        running: panel.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0.97; to: 1.04; duration: 1100; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1.04; to: 0.97; duration: 1100; easing.type: Easing.InOutQuad }
    }

    Column {
        id: content
        x: 18
        y: 18
        width: panel.width - 36
        spacing: 12

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            RecDot {
                anchors.verticalCenter: parent.verticalCenter
                visible: panel.voiced
            }
            Text {
                id: title
                objectName: "recordingTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: panel.voiced ? "正在识别…" : "● 正在聆听…（请说话）"
                color: "white"
                font.pixelSize: 15
                font.bold: true
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            height: 66
            Repeater {
                model: panel.weights
                Item {
                    required property real modelData
                    width: 13
                    height: 66
                    Rectangle {
                        objectName: "meterBar"
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7
                        height: panel.lvl * parent.modelData * 56 + 10
                        radius: 4
                        color: "white"
                        opacity: panel.voiced ? 1.0 : 0.9
                        Behavior on height { NumberAnimation { duration: 80 } }
                    }
                }
            }
        }
        Rectangle {
            visible: panel.liveText !== ""
            width: parent.width
            height: live.height + 20
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.18)
            Text {
                id: live
                objectName: "recordingLiveText"
                x: 10
                y: 10
                width: parent.width - 20
                text: panel.liveText
                color: "white"
                font.pixelSize: 15
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }
    }
}
