import QtQuick

// A notice in the conversation: the full width, very light grey with a thin border, more space
// above than below so that it stands apart from what comes before.
Item {
    id: bubble
    // The notice.
    property string text

    implicitHeight: box.height + 12 + 4
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Rectangle {
        id: box
        y: 12
        width: bubble.width
        height: body.height + 20
        radius: 10
        color: "#FAFAFA"
        border.width: 1
        border.color: "#E0E0E0"

        Text {
            renderType: Text.NativeRendering
            id: body
            x: 12
            y: 10
            width: box.width - 24
            text: bubble.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#616161"
            font.pixelSize: 13
            lineHeight: 1.4
        }
    }
}
