import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell

// Gives the tooltips of a window's views (the one shared tooltip that ToolTip.text shows) the application's look:
// a rounded panel in the window's colours instead of the bare default box. Put one in each window.
Item {
    id: style
    visible: false

    Rectangle {
        id: panel
        radius: 6
        color: Theme.isDark ? Qt.rgba(0.2, 0.2, 0.21, 0.98) : Qt.rgba(1, 1, 1, 0.98)
        border.width: 1
        border.color: Theme.separator
    }

    function apply() {
        const tip = style.ToolTip.toolTip
        if (!tip)
            return
        tip.background = panel
        tip.padding = 8
        tip.palette.toolTipText = Theme.label
        tip.font.pointSize = Theme.pt(12)
    }

    Component.onCompleted: apply()
    Connections {
        target: Theme
        function onChanged() { style.apply() }
    }
}
