import QtQuick

// A plain text delegate for the conversation list: what the list would cost if every item were
// one line of plain text, drawn the way the conversation draws its own text.
Text {
    // The item's text: a required property named "text" would hide the Text's own.
    required property var model
    text: model.text
    renderType: Text.NativeRendering
    width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
    wrapMode: Text.Wrap
    font.pixelSize: 16
}
