import QtQuick
import QtQuick.Controls
import Quillo.Design

// The round send button: primary with a white icon when enabled, border colour with a tertiary
// icon when there is nothing to send.
AbstractButton {
    id: button
    implicitWidth: 40
    implicitHeight: 40
    focusPolicy: Qt.StrongFocus
    Accessible.name: "发送"

    background: Rectangle {
        radius: width / 2
        color: button.enabled ? AppColors.primary : AppColors.border
        border.width: button.visualFocus ? 2 : 0
        border.color: AppColors.text
    }
    contentItem: Text {
        text: "➤"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.enabled ? "white" : AppColors.textTertiary
        font.pixelSize: 20
    }
}
