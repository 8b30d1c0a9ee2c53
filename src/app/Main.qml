import QtQuick
import QtQuick.Controls
import Quillo.Core

Item {
    id: root
    // Theme colours fade over 200 ms when the learner switches themes.
    property color background: AppColors.bg
    Behavior on background { ColorAnimation { duration: 200 } }

    Rectangle {
        anchors.fill: parent
        color: root.background
        BusyIndicator {
            anchors.centerIn: parent
            running: true
        }
    }
}
