import QtQuick
import Tarnwick.Shell

// The frame of one wizard step: its contents in a column inside a thin rounded outline. It fades and slides in from
// the top when its step comes.
Item {
    id: panel
    default property alias content: column.data
    implicitHeight: column.implicitHeight + 32
    width: parent ? parent.width : 400

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: Theme.faded(Theme.secondaryLabel, 0.2)
    }
    Column {
        id: column
        x: 16
        y: 16
        width: panel.width - 32
        spacing: 12
    }

    opacity: 0
    transform: Translate { id: slide; y: -12 }
    Component.onCompleted: appear.start()
    ParallelAnimation {
        id: appear
        NumberAnimation { target: panel; property: "opacity"; to: 1; duration: 300; easing.type: Easing.OutCubic }
        SpringAnimation { target: slide; property: "y"; to: 0; spring: 3; damping: 0.3 }
    }
}
