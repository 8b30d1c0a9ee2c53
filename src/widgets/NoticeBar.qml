import QtQuick
import QtQuick.Controls
import Quillo.Design

// The transient notice at the bottom of the window (an MD3 fixed snackbar): full width, inverse
// surface, 48 px for one line, text padded 24 px.
Rectangle {
    id: bar
    // The Notices object it shows.
    required property var notices

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    height: Math.max(48, label.implicitHeight + 28)
    color: AppColors.scheme.inverseSurface
    opacity: notices.shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Label {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        verticalAlignment: Text.AlignVCenter
        text: bar.notices.text
        color: AppColors.scheme.inverseOnSurface
        font.pixelSize: 14
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
}
