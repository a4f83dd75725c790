import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell

// A pop-up menu drawn in the application's look, light or dark.
Menu {
    id: menu
    padding: 6
    background: Rectangle {
        implicitWidth: 220
        radius: 10
        color: Theme.isDark ? Qt.rgba(0.17, 0.17, 0.18, 1) : Theme.controlBackground
        border.width: 1
        border.color: Theme.separator
    }
}
