import QtQuick
import QtQuick.Shapes
import Velnor.Views

// The control bar's background: a capsule, or against an edge a shape square on that edge.
Shape {
    id: capsule

    property int snapEdge: ControlBarLayout.None
    property color fillColor: Theme.panelBackground
    property color strokeColor: Theme.panelBorder

    antialiasing: true
    // The geometry renderer draws hard edges; a multisampled layer smooths the curves.
    layer.enabled: true
    layer.samples: 4

    ShapePath {
        fillColor: capsule.fillColor
        strokeColor: capsule.strokeColor
        strokeWidth: Theme.panelBorderWidth
        PathSvg { path: ViewRules.edgeCapsulePath(capsule.snapEdge, capsule.width, capsule.height) }
    }
}
