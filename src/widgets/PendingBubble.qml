import QtQuick
import Quillo.Design

// The learner's answer that is not sent yet: a faded copy of the user bubble with the caption
// "待发送…" under the text.
Item {
    id: bubble
    // The answer waiting to be sent.
    property string text
    // The width the 75 % refers to (the window's).
    property real referenceWidth: Window.window ? Window.window.width : width

    implicitWidth: box.width
    implicitHeight: box.height
    Accessible.role: Accessible.StaticText
    Accessible.name: text + " " + caption.text

    Rectangle {
        id: box
        anchors.right: parent.right
        width: Math.min(bubble.referenceWidth * 0.75, Math.max(body.implicitWidth, caption.implicitWidth) + 28)
        height: column.height + 20
        radius: 12
        color: Qt.rgba(AppColors.scheme.primary.r, AppColors.scheme.primary.g, AppColors.scheme.primary.b, 0.45)
        border.width: 1
        border.color: Qt.rgba(AppColors.scheme.primary.r, AppColors.scheme.primary.g, AppColors.scheme.primary.b, 0.6)

        Column {
            id: column
            x: 14
            y: 10
            width: box.width - 28
            spacing: 2
            Text {
                renderType: Text.NativeRendering
                id: body
                width: parent.width
                text: bubble.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
                font.pixelSize: 14
            }
            Text {
                renderType: Text.NativeRendering
                id: caption
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: "待发送…"
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 11
            }
        }
    }
}
