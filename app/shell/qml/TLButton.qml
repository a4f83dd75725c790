import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// One round window button; only the disc takes clicks.
Item {
    id: button
    property color color
    property string icon
    property bool isHovering: false
    property string help
    signal activated()
    width: 14
    height: 14
    Accessible.role: Accessible.Button
    Accessible.name: help

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: button.color
        antialiasing: true
    }
    SymbolIcon {
        anchors.centerIn: parent
        visible: button.isHovering
        name: button.icon
        size: 10
        font.bold: true
        color: Qt.rgba(0, 0, 0, 0.8)
    }
    TapHandler {
        // A circle: a click in the square's corners is not on the button.
        onTapped: eventPoint => {
            const dx = eventPoint.position.x - button.width / 2
            const dy = eventPoint.position.y - button.height / 2
            if (dx * dx + dy * dy <= (button.width / 2) * (button.width / 2))
                button.activated()
        }
    }
    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered
    ToolTip.text: help
    ToolTip.delay: 600
}
