import QtQuick
import Tarnwick.Shell

// A value label of fixed width beside an up/down stepper and its "Save to apply" reminder. The stepper binds no
// value: each press asks the model to step, which wraps around at both ends.
Row {
    id: stepper
    property string label
    property real labelWidth: 60
    property var trigger
    // What the value is, for the names of the arrows ("Increase retry attempts").
    property alias valueName: arrows.valueName
    signal stepped(int direction)
    spacing: 8

    TarnwickText {
        width: stepper.labelWidth
        anchors.verticalCenter: parent.verticalCenter
        text: stepper.label
        font.pointSize: Theme.pt(13)
        color: Theme.label
    }
    StepperArrows {
        id: arrows
        anchors.verticalCenter: parent.verticalCenter
        onIncremented: stepper.stepped(1)
        onDecremented: stepper.stepped(-1)
    }
    SaveReminderView {
        anchors.verticalCenter: parent.verticalCenter
        trigger: stepper.trigger
    }
}
