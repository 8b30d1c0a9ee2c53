import QtQuick
import QtQuick.Controls
import Quillo.Design

// The tutor's reply: at the left, at most 80 % of the window wide, on a fixed light blue-grey that
// does not follow the theme; the text is selectable and has a copy menu.
Item {
    id: bubble
    // The tutor's reply.
    property string text
    // The width the 80 % refers to (the window's).
    property real referenceWidth: Window.window ? Window.window.width : width

    implicitWidth: box.width
    implicitHeight: box.height
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Rectangle {
        id: box
        anchors.left: parent.left
        width: Math.min(bubble.referenceWidth * 0.8, body.implicitWidth + 28)
        height: body.height + 20
        radius: 16
        color: "#EAF1F8"

        TextEdit {
            renderType: TextEdit.NativeRendering
            id: body
            x: 14
            y: 10
            width: box.width - 28
            text: bubble.text
            readOnly: true
            textFormat: TextEdit.PlainText
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: AppColors.scheme.onSurface
            font.pixelSize: 16
            persistentSelection: true

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: {
                    copyMenu.active = true
                    copyMenu.item.popup()
                }
            }
            // The copy menu is made on the first right click only: a menu in every bubble of a
            // long conversation would cost more than the bubbles themselves.
            Loader {
                id: copyMenu
                active: false
                sourceComponent: Menu {
                    MenuItem {
                        text: "复制"
                        enabled: body.selectedText.length > 0
                        onTriggered: body.copy()
                    }
                    MenuItem {
                        text: "全选"
                        onTriggered: body.selectAll()
                    }
                }
            }
        }
    }
}
