import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillo.Design

// A modal question with two answers: `answer` is true for the accepting button, false for the
// other; closing it any other way leaves `answer` unset (the caller's default).
Dialog {
    id: dialog
    // The answer the DialogHost reads when the dialog closes.
    property var answer
    // Text of the question under the title.
    property string text
    // Labels of the two buttons.
    property string acceptText
    property string rejectText

    modal: true
    anchors.centerIn: parent
    width: Math.min(560, Math.max(280, parent ? parent.width - 48 : 320))
    closePolicy: Popup.CloseOnEscape
    padding: 24
    topPadding: 16

    background: Rectangle {
        radius: 28
        color: AppColors.scheme.surfaceContainerHigh
    }
    header: Label {
        text: dialog.title
        visible: text.length > 0
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        font.pixelSize: 24
        color: AppColors.scheme.onSurface
        wrapMode: Text.Wrap
    }

    contentItem: Label {
        text: dialog.text
        wrapMode: Text.Wrap
        color: AppColors.scheme.onSurfaceVariant
        font.pixelSize: 14
    }

    footer: DialogButtonBox {
        Button {
            text: dialog.rejectText
            flat: true
            Accessible.name: dialog.rejectText
            onClicked: { dialog.answer = false; dialog.close() }
        }
        Button {
            text: dialog.acceptText
            flat: true
            Accessible.name: dialog.acceptText
            onClicked: { dialog.answer = true; dialog.close() }
        }
    }
}
