import QtQuick
import QtQuick.Controls

Rectangle {
    color: "#f7f8fa"
    BusyIndicator { anchors.centerIn: parent; running: true }
}
