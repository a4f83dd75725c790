import QtQuick
import Tarnwick.Shell

// A value label of fixed width beside an up/down stepper and its "Save to apply" reminder. The stepper binds no
// value: each press asks the model to step, which wraps around at both ends.
Row {
    id: stepper
    property string label
    property real labelWidth: 60
    property var trigger
    signal stepped(int direction)
    spacing: 8

    Text {
        width: stepper.labelWidth
        anchors.verticalCenter: parent.verticalCenter
        text: stepper.label
        font.pointSize: Theme.pt(13)
        color: Theme.label
    }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        Repeater {
            model: [1, -1]
            Rectangle {
                required property int modelData
                width: 20
                height: 14
                radius: modelData > 0 ? 4 : 4
                color: arrowTap.pressed ? Theme.faded(Theme.separator, 0.9) : Theme.faded(Theme.separator, 0.5)
                border.width: 1
                border.color: Theme.faded(Theme.separator, 0.8)
                Accessible.role: Accessible.Button
                Accessible.name: modelData > 0 ? "Increment" : "Decrement"
                SymbolIcon {
                    anchors.centerIn: parent
                    name: parent.modelData > 0 ? "chevron.up" : "chevron.down"
                    size: 12
                    color: Theme.label
                }
                TapHandler {
                    id: arrowTap
                    onTapped: stepper.stepped(parent.modelData)
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
    }
    SaveReminderView {
        anchors.verticalCenter: parent.verticalCenter
        trigger: stepper.trigger
    }
}
