import QtQuick
import Tarnwick.Shell

// A tab button: a large icon over its label, drawn in the selected style when its tab is shown, with an optional
// badge at the top-trailing corner of the icon (the badge takes no clicks).
AppButton {
    id: button
    property string systemName
    property string label
    property bool isSelected: false
    property Component badge: null
    readonly property color tint: isSelected ? Theme.progressBlue : Theme.inactiveGray

    implicitHeight: stack.implicitHeight
    opacity: 1
    Accessible.name: label

    contentItem: Item {
        implicitHeight: stack.implicitHeight
        // The glow behind the selected icon.
        Rectangle {
            visible: button.isSelected
            x: stack.x + icon.x + icon.width / 2 - width / 2
            y: stack.y + icon.y + icon.height / 2 - height / 2
            width: 80
            height: 80
            radius: 40
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.faded(Theme.accentBlue, 0) }
                GradientStop { position: 0.5; color: Theme.faded(Theme.accentBlue, 0.12) }
                GradientStop { position: 1.0; color: Theme.faded(Theme.accentBlue, 0) }
            }
        }
        Column {
            id: stack
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.horizontalCenterOffset: -4
            spacing: 6
            SymbolIcon {
                id: icon
                anchors.horizontalCenter: parent.horizontalCenter
                name: button.systemName
                size: 32
                color: button.tint
                opacity: button.isSelected ? 1 : 0.6
                Behavior on color { ColorAnimation { duration: 200 } }
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
            Text {
                width: 76
                horizontalAlignment: Text.AlignHCenter
                text: button.label
                color: button.tint
                opacity: button.isSelected ? 1 : 0.6
                font.pointSize: Theme.pt(12)
                font.weight: button.isSelected ? Font.DemiBold : Font.Normal
                Behavior on color { ColorAnimation { duration: 200 } }
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
        }
        Loader {
            sourceComponent: button.badge
            x: icon.x + stack.x + icon.width - 14
            y: -8
            enabled: false
        }
    }
}
