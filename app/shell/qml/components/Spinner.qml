import QtQuick
import Tarnwick.Shell

// A spinning ring in a colour of the caller's, so it shows on any button or background in either look.
Item {
    id: spinner
    property color color: Theme.secondaryLabel
    property bool running: visible
    readonly property real lineWidth: Math.max(2, Math.min(width, height) / 9)
    implicitWidth: 16
    implicitHeight: 16

    onColorChanged: ring.requestPaint()

    Canvas {
        id: ring
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const context = getContext("2d")
            context.reset()
            const radius = Math.min(width, height) / 2 - spinner.lineWidth / 2
            context.lineWidth = spinner.lineWidth
            context.lineCap = "round"
            context.strokeStyle = Qt.rgba(spinner.color.r, spinner.color.g, spinner.color.b, spinner.color.a * 0.25)
            context.beginPath()
            context.arc(width / 2, height / 2, radius, 0, 2 * Math.PI)
            context.stroke()
            context.strokeStyle = spinner.color
            context.beginPath()
            context.arc(width / 2, height / 2, radius, -Math.PI / 2, Math.PI / 3)
            context.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            // A turning ring redraws the window every frame: never while it is not on screen.
            running: spinner.running && spinner.visible
        }
    }
}
