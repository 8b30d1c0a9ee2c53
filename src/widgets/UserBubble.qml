import QtQuick
import Quillo.Design

// The learner's sent answer: at the right, at most 75 % of the window wide, on the theme's primary
// colour, white text.
Item {
    id: bubble
    // The learner's answer.
    property string text
    // The width the 75 % refers to (the window's).
    property real referenceWidth: Window.window ? Window.window.width : width

    implicitWidth: box.width
    implicitHeight: box.height
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Rectangle {
        id: box
        anchors.right: parent.right
        width: Math.min(bubble.referenceWidth * 0.75, body.implicitWidth + 28)
        height: body.height + 20
        radius: 12
        color: AppColors.scheme.primary

        Text {
            renderType: Text.NativeRendering
            id: body
            x: 14
            y: 10
            width: box.width - 28
            text: bubble.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "white"
            font.pixelSize: 14
        }
    }
}
