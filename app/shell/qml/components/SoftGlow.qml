import QtQuick
import Tarnwick.Shell

// A soft round glow of one colour that fades to nothing at its edge; drawn behind an icon.
Canvas {
    id: glow
    property color tint: Theme.activeGreen
    property real centreOpacity: 0.16
    width: 56
    height: 56
    onTintChanged: requestPaint()
    onCentreOpacityChanged: requestPaint()
    onPaint: {
        const context = getContext("2d")
        context.reset()
        const radius = Math.min(width, height) / 2
        const gradient = context.createRadialGradient(width / 2, height / 2, 0, width / 2, height / 2, radius)
        gradient.addColorStop(0, Qt.rgba(tint.r, tint.g, tint.b, centreOpacity))
        gradient.addColorStop(0.5, Qt.rgba(tint.r, tint.g, tint.b, centreOpacity * 0.4))
        gradient.addColorStop(1, Qt.rgba(tint.r, tint.g, tint.b, 0))
        context.fillStyle = gradient
        context.fillRect(0, 0, width, height)
    }
}
