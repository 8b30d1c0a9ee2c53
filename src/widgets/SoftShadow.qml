import QtQuick

// A soft shadow or glow behind a rounded shape, drawn as a few widening translucent outlines
// (Qt 6.4 has no blur effect without Qt5Compat). It repaints only when its target changes.
Item {
    id: shadow
    // The shape's corner radius.
    property real radius: 0
    // The shadow's colour and how far it spreads out.
    property color color: "#000000"
    property real spread: 6
    property real strength: 0.25
    property real offsetY: 0

    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real grow: shadow.spread * (index + 1) / 4
            x: -grow
            y: -grow + shadow.offsetY
            width: shadow.width + 2 * grow
            height: shadow.height + 2 * grow
            radius: shadow.radius + grow
            color: "transparent"
            border.width: Math.max(1, shadow.spread / 4)
            border.color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b,
                                  shadow.strength * (1 - index / 4))
        }
    }
}
