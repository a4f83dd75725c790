import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// A clock that tells whether scheduled backups are on (green with a soft glow) or off (grey, half transparent).
Item {
    id: badge
    property bool isActive: false
    implicitWidth: clock.implicitWidth + 20
    implicitHeight: clock.implicitHeight + 10

    Rectangle {
        visible: badge.isActive
        anchors.centerIn: parent
        width: 120
        height: 120
        radius: 60
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.faded(Theme.activeGreen, 0) }
            GradientStop { position: 0.5; color: Theme.faded(Theme.activeGreen, 0.1) }
            GradientStop { position: 1.0; color: Theme.faded(Theme.activeGreen, 0) }
        }
        opacity: 0.6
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
