import QtQuick
import QtQuick.Shapes

// A rounded rectangle filled with a diagonal gradient, top left to bottom right (a Rectangle's
// gradient runs only along one axis).
Shape {
    id: shape
    property real radius: 0
    property color startColor
    property color endColor

    layer.enabled: true
    layer.samples: 4
    layer.smooth: true

    ShapePath {
        strokeWidth: -1
        fillGradient: LinearGradient {
            x1: 0; y1: 0
            x2: shape.width; y2: shape.height
            GradientStop { position: 0; color: shape.startColor }
            GradientStop { position: 1; color: shape.endColor }
        }
        startX: shape.radius; startY: 0
        PathLine { x: shape.width - shape.radius; y: 0 }
        PathArc { x: shape.width; y: shape.radius; radiusX: shape.radius; radiusY: shape.radius }
        PathLine { x: shape.width; y: shape.height - shape.radius }
        PathArc { x: shape.width - shape.radius; y: shape.height; radiusX: shape.radius; radiusY: shape.radius }
        PathLine { x: shape.radius; y: shape.height }
        PathArc { x: 0; y: shape.height - shape.radius; radiusX: shape.radius; radiusY: shape.radius }
        PathLine { x: 0; y: shape.radius }
        PathArc { x: shape.radius; y: 0; radiusX: shape.radius; radiusY: shape.radius }
    }
}
