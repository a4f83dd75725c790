import QtQuick
import Tarnwick.Shell

// The one global toast: a card in the top-right corner with a tick, a warning triangle (some of the work failed) or a
// stop sign and a short text, over a faintly dimmed window. A click on the card or the backdrop, or Escape, dismisses
// it; clicks fall through while hidden.
Item {
    id: root
    required property GlobalMessageManager manager
    z: 1000000
    enabled: manager.isPresented

    KeyMonitor {
        active: root.manager.isPresented
        onEscapePressed: root.manager.dismiss()
    }

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: Theme.isDark ? Qt.rgba(0, 0, 0, 0.2) : Qt.rgba(0, 0, 0, 0.08)
        opacity: root.manager.isPresented ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        MouseArea {
            anchors.fill: parent
            enabled: root.manager.isPresented
            onClicked: root.manager.dismiss()
        }
    }

    Rectangle {
        id: card
        objectName: "toastCard"
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: root.manager.isPresented ? 12 : -height - 12
        opacity: root.manager.isPresented ? 1 : 0
        visible: opacity > 0
        width: Math.min(row.implicitWidth + 28, root.width - 32)
        height: row.implicitHeight + 20
        radius: 12
        color: Theme.faded(Theme.windowBackground, 0.98)
        border.width: 1
        border.color: Theme.faded(Theme.label, 0.06)
        Accessible.name: root.manager.message
        Behavior on y { SpringAnimation { spring: 3; damping: 0.3; epsilon: 0.5 } }
        Behavior on opacity { NumberAnimation { duration: 120 } }

        // The drop shadow below the card.
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: -4
            radius: parent.radius
            color: Qt.rgba(0, 0, 0, 0.2)
        }
        Row {
            id: row
            x: 14
            y: 10
            spacing: 12
            SymbolIcon {
                objectName: "toastIcon"
                anchors.verticalCenter: parent.verticalCenter
                name: root.manager.isPartial ? "exclamationmark.triangle.fill"
                    : root.manager.isSuccess ? "checkmark.circle.fill" : "xmark.octagon.fill"
                size: 18
                color: root.manager.isPartial ? Theme.systemOrange
                    : root.manager.isSuccess ? Theme.systemGreen : Theme.systemRed
            }
            TarnwickText {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.width - 32 - 28 - 30)
                text: root.manager.message
                color: Theme.label
                font.pointSize: Theme.pt(12)
                wrapMode: Text.Wrap
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.manager.dismiss()
        }
    }
}
