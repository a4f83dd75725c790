import QtQuick
import QtQuick.Layouts
import Tarnwick.Schedule
import Tarnwick.Shell

// The hour and minute of a daily or weekly schedule, each with its stepper.
RowLayout {
    id: time
    required property SchedulerViewModel viewModel
    spacing: 4

    TarnwickText {
        Layout.minimumWidth: 25
        horizontalAlignment: Text.AlignHCenter
        text: time.viewModel.hourText
        font.pointSize: Theme.pt(14)
        color: Theme.label
    }
    StepperArrows {
        valueName: "hour"
        onIncremented: time.viewModel.incrementHour()
        onDecremented: time.viewModel.decrementHour()
    }
    Text {
        text: ":"
        font.pointSize: Theme.pt(17)
        color: Theme.label
    }
    TarnwickText {
        Layout.minimumWidth: 25
        horizontalAlignment: Text.AlignHCenter
        text: time.viewModel.minuteText
        font.pointSize: Theme.pt(14)
        color: Theme.label
    }
    StepperArrows {
        valueName: "minute"
        onIncremented: time.viewModel.incrementMinute()
        onDecremented: time.viewModel.decrementMinute()
    }
}
