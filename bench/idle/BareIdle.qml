import QtQuick

// The floor: a bare Qt Quick window with a little static content.
Rectangle {
    color: "#F7F8FA"
    Text { anchors.centerIn: parent; text: "Quillo"; font.pixelSize: 22 }
}
