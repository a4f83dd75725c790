import QtQuick
import Tarnwick.Shell

// A drawn on/off switch beside its label. It shows `checked` as its owner binds it; a tap on the switch only asks for
// the other state through `toggled`, so the switch follows the owner's answer, never a value of its own.
Row {
    id: toggle
    property alias text: label.text
    property bool checked: false
    signal toggled(bool checked)
    spacing: 8

    Text {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.label
        font.pointSize: Theme.pt(13)
    }
    Item {
        id: track
        width: 51
        height: 26
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: toggle.checked ? Theme.accentBlue : Theme.faded(Theme.systemGray, 0.2)
            Behavior on color { ColorAnimation { duration: 250 } }
        }
        // The shadow under the knob.
        Rectangle {
            x: knob.x
            y: knob.y + 1
            width: knob.width
            height: knob.height
            radius: knob.radius
            color: Qt.rgba(0, 0, 0, 0.1)
        }
        Rectangle {
            id: knob
            width: 34
            height: 22
            radius: height / 2
            color: "white"
            y: 2
            x: (track.width - width) / 2 + (toggle.checked ? 8.5 : -8.5)
            Behavior on x { SpringAnimation { spring: 4; damping: 0.35; epsilon: 0.25 } }
        }
        TapHandler {
            onTapped: toggle.toggled(!toggle.checked)
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }
}
