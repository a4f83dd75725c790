import QtQuick
import Tarnwick.Shell

// The opaque rounded card of the window's alerts, over a dimmed window that takes no clicks.
Item {
    id: card
    default property alias content: body.data
    property real cardWidth: 420
    readonly property real padding: 20
    z: 10

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
    }
    Rectangle {
        anchors.centerIn: parent
        width: card.cardWidth
        height: body.childrenRect.height + 2 * card.padding
        radius: 12
        color: Theme.windowBackground
        border.width: 1
        border.color: Theme.faded(Theme.separator, 0.6)
        Item {
            id: body
            x: card.padding
            y: card.padding
            width: parent.width - 2 * card.padding
        }
    }
}
