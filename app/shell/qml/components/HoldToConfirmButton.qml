import QtQuick
import Tarnwick.Shell

// Guards a destructive action: a click does nothing; holding the button until the bar along its bottom edge has
// filled runs the action once. Releasing early or leaving the button empties the bar.
Item {
    id: root
    property alias text: button.text
    property alias duration: controller.duration
    property string role: "warning"
    property bool isDisabled: false
    signal confirmed()

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: controller.accessibilityLabel
    Accessible.description: "Hold until filled to confirm."

    HoldToConfirmController {
        id: controller
        isDisabled: root.isDisabled
        onConfirmed: root.confirmed()
    }

    TarnwickButton {
        id: button
        anchors.fill: parent
        role: root.isDisabled ? "disabled" : root.role
        opacity: controller.isPressing ? 0.85 : 1
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }

    // Dark appearance gives an enabled warning button a faint track under the bar.
    Rectangle {
        visible: (controller.isPressing || controller.progress > 0) && Theme.isDark && !root.isDisabled
            && root.role === "warning"
        width: root.width
        height: 4
        y: root.height - 4
        color: Qt.rgba(0, 0, 0, 0.12)
    }
    Rectangle {
        id: bar
        readonly property bool strong: Theme.isDark && !root.isDisabled && root.role === "warning"
        visible: controller.isPressing || controller.progress > 0
        width: Math.max(0, Math.min(root.width, root.width * controller.progress))
        height: 3
        y: root.height - 3
        radius: 2
        opacity: strong ? 0.95 : 0.8
        color: root.isDisabled || root.role === "disabled" ? Theme.faded(Theme.systemGray, 0.7)
            : root.role === "primary" ? "white"
            : root.role === "warning" ? Theme.warningText : Theme.label
        Behavior on width { NumberAnimation { duration: 50 } }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: controller.press()
        onPositionChanged: if (pressed) controller.press()
        onReleased: controller.release()
        onCanceled: controller.pointerExited()
        onExited: controller.pointerExited()
    }
}
