import QtQuick
import QtQuick.Controls

// The tutor's reasoning: collapsed by default; the arrow button shows or hides the text.
Item {
    id: bubble
    // The reasoning text, shown only while expanded.
    property string text
    // Whether the text is shown; false when the bubble is created.
    property bool expanded: false
    // The width the 75 % refers to (the window's).
    property real referenceWidth: Window.window ? Window.window.width : width

    implicitWidth: box.width
    implicitHeight: box.height

    Rectangle {
        id: box
        anchors.left: parent.left
        width: Math.min(bubble.referenceWidth * 0.75,
                        Math.max(header.implicitWidth, bubble.expanded ? body.implicitWidth : 0) + 24)
        height: column.height + 16
        radius: 12
        color: "#EEEEEE"

        Column {
            id: column
            x: 12
            y: 8
            width: box.width - 24
            spacing: 4
            Row {
                id: header
                spacing: 6
                Text {
                    renderType: Text.NativeRendering
                    anchors.verticalCenter: parent.verticalCenter
                    text: "🧠"
                    font.pixelSize: 16
                    Accessible.ignored: true
                }
                Text {
                    renderType: Text.NativeRendering
                    anchors.verticalCenter: parent.verticalCenter
                    text: "思考中..."
                    color: "#757575"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
                Item { width: 8; height: 1 }
                ToolButton {
                    objectName: "thinkingToggle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    padding: 0
                    text: bubble.expanded ? "▴" : "▾"
                    font.pixelSize: 18
                    Accessible.name: bubble.expanded ? "收起思考" : "展开思考"
                    onClicked: bubble.expanded = !bubble.expanded
                }
            }
            Text {
                renderType: Text.NativeRendering
                id: body
                width: parent.width
                visible: bubble.expanded
                text: bubble.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.italic: true
                font.pixelSize: 13
                color: "#424242"
            }
        }
    }
}
