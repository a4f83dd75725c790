import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// A plain button: the caller's content, dimmed while pressed, with the pointing hand on hover.
AbstractButton {
    id: control
    focusPolicy: Qt.NoFocus
    padding: 0
    opacity: down ? 0.7 : 1
    // Qt Quick 6.4 leaves a screen reader's press on a button without effect: it clicks, as a tap does.
    Accessible.onPressAction: if (enabled) clicked()
    background: Item {}
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
