import QtQuick

// A rounded rectangle filled with a diagonal gradient, top left to bottom right. A Rectangle's
// gradient runs along one axis only, so the fill is a horizontal gradient with a vertical one at
// half opacity on top: start + (end − start) · (x / width + y / height) / 2. Two plain rectangle
// nodes, no layer or path, so it is cheap to create in a list.
Item {
    id: fill
    property real radius: 0
    property color startColor
    property color endColor

    Rectangle {
        anchors.fill: parent
        radius: fill.radius
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: fill.startColor }
            GradientStop { position: 1; color: fill.endColor }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: fill.radius
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(fill.startColor.r, fill.startColor.g, fill.startColor.b, 0.5) }
            GradientStop { position: 1; color: Qt.rgba(fill.endColor.r, fill.endColor.g, fill.endColor.b, 0.5) }
        }
    }
}
