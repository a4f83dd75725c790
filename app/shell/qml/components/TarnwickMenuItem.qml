import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell

// One command of a TarnwickMenu, with its keyboard shortcut shown at the trailing edge.
MenuItem {
    id: item
    property string shortcutText
    implicitHeight: 30
    leftPadding: 12
    rightPadding: 12
    Accessible.name: text
    // Qt Quick 6.4 leaves a screen reader's press on a menu item without effect: it clicks, as a tap does.
    Accessible.onPressAction: if (enabled) clicked()
    contentItem: Item {
        implicitWidth: label.implicitWidth + keys.implicitWidth + 32
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            color: item.enabled ? Theme.label : Theme.secondaryLabel
            font.pointSize: Theme.pt(13)
        }
        TarnwickText {
            id: keys
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcutText
            color: Theme.secondaryLabel
            font.pointSize: Theme.pt(12)
        }
    }
    background: Rectangle {
        radius: 6
        color: item.highlighted ? Theme.faded(Theme.accentBlue, Theme.isDark ? 0.45 : 0.15) : "transparent"
    }
}
