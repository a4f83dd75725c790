import QtQuick
import Tarnwick.Shell

// "Save to apply": shown for two seconds whenever the watched value changes, and once when it first appears, as a
// reminder that the edit waits for Save.
Row {
    id: reminder
    property var trigger
    property bool isVisible: false
    spacing: 4
    opacity: isVisible ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: reminder.isVisible ? 300 : 1000 } }

    function flash() {
        isVisible = true
        hideTimer.restart()
    }
    onTriggerChanged: flash()
    Component.onCompleted: flash()

    Timer {
        id: hideTimer
        interval: 2000
        onTriggered: reminder.isVisible = false
    }
    SymbolIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: "info.circle"
        size: 12
        color: Qt.rgba(1, 0.58, 0, 0.7)
    }
    TarnwickText {
        anchors.verticalCenter: parent.verticalCenter
        text: "Save to apply"
        font.pointSize: Theme.pt(11)
        color: Qt.rgba(1, 0.58, 0, 0.7)
    }
}
