import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// A clock that tells whether scheduled backups are on (green with a soft glow) or off (grey, half transparent).
Item {
    id: badge
    property bool isActive: false
    implicitWidth: clock.implicitWidth + 20
    implicitHeight: clock.implicitHeight + 10
    Accessible.role: Accessible.Graphic
    Accessible.name: ToolTip.text

    // A soft round glow that fades to nothing well inside the header.
    SoftGlow {
        objectName: "scheduleGlow"
        visible: badge.isActive
        anchors.centerIn: parent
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
