import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// A clock that tells whether scheduled backups are on (green with a soft glow) or off (grey, half transparent).
Item {
    id: badge
    property bool isActive: false
    implicitWidth: clock.implicitWidth + 20
    implicitHeight: clock.implicitHeight + 10

    // A soft round glow that fades to nothing well inside the header.
    Canvas {
        id: glow
        objectName: "scheduleGlow"
        visible: badge.isActive
        anchors.centerIn: parent
        width: 56
        height: 56
        readonly property color tint: Theme.activeGreen
        onTintChanged: requestPaint()
        onPaint: {
            const context = getContext("2d")
            context.reset()
            const gradient = context.createRadialGradient(width / 2, height / 2, 0, width / 2, height / 2, width / 2)
            gradient.addColorStop(0, Qt.rgba(tint.r, tint.g, tint.b, 0.16))
            gradient.addColorStop(0.5, Qt.rgba(tint.r, tint.g, tint.b, 0.06))
            gradient.addColorStop(1, Qt.rgba(tint.r, tint.g, tint.b, 0))
            context.fillStyle = gradient
            context.fillRect(0, 0, width, height)
        }
    }
    SymbolIcon {
        id: clock
        anchors.centerIn: parent
        name: "clock"
        size: 16
        color: badge.isActive ? Theme.activeGreen : Theme.inactiveGray
        opacity: badge.isActive ? 1 : 0.5
    }
    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered
    ToolTip.text: badge.isActive ? "Scheduled backups are active." : "Scheduled backups are inactive."
}
