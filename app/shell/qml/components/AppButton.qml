import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// A plain button: the caller's content, dimmed while pressed, with the pointing hand on hover.
AbstractButton {
    id: control
    focusPolicy: Qt.NoFocus
    padding: 0
    opacity: down ? 0.7 : 1
    background: Item {}
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
