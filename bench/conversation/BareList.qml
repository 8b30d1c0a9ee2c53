import QtQuick

// The floor: a bare ListView of plain text delegates over the same kind of model, its text drawn
// the way the conversation draws its own.
Item {
    required property var conversation
    ListView {
        objectName: "conversation"
        anchors.fill: parent
        model: conversation
        spacing: 10
        delegate: Text {
            // The item's text: a required property named "text" would hide the Text's own.
            required property var model
            text: model.text
            renderType: Text.NativeRendering
            width: ListView.view.width - 24
            x: 12
            wrapMode: Text.Wrap
            font.pixelSize: 16
        }
    }
}
