import QtQuick
import QtQuick.Shapes

// An indeterminate progress ring drawn to its full size (no padding around it), in one colour.
Item {
    id: ring
    property real size: 18
    property real strokeWidth: 2
    property color color: "white"

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "正在加载"
    Accessible.ignored: !visible

    Shape {
        id: shape
        anchors.fill: parent
        // Multisampled, so the thin arc is smooth.
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.size / 2
                centerY: ring.size / 2
                radiusX: (ring.size - ring.strokeWidth) / 2
                radiusY: (ring.size - ring.strokeWidth) / 2
                startAngle: 0
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: ring.visible
        }
    }
}
