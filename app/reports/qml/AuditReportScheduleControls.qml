import QtQuick
import QtQuick.Layouts
import Tarnwick.Reports
import Tarnwick.Shell

// When audit reports run on their own: a frequency, a weekday and a time in quarter hours, and the next run. While
// backups run only on demand everything is dimmed and says why.
ColumnLayout {
    id: controls
    required property AuditScheduleControlsModel model
    property bool showsDefaultCaption: true
    readonly property color timeColor: model.isTimeEditable ? Theme.label : Theme.faded(Theme.inactiveGray, 0.45)
    spacing: 12

    TarnwickText {
        visible: !controls.model.isBackupSchedulerActive
        Layout.fillWidth: true
        text: "Audit scheduling requires backups to run on a schedule (not On-Demand). See \"How Often?\" above."
        font.pointSize: Theme.pt(13)
        color: Theme.inactiveGray
        wrapMode: Text.WordWrap
    }

    GridLayout {
        columns: 2
        columnSpacing: 8
        rowSpacing: 14

        TarnwickText {
            text: "Report Frequency"
            font.pointSize: Theme.pt(13)
            color: controls.model.isBackupSchedulerActive ? Theme.label : Theme.inactiveGray
        }
        FixedWidthMenuPicker {
            fixedWidth: 150
            options: controls.model.frequencyOptions
            Accessible.name: "Report Frequency"
            selection: controls.model.frequency
            enabled: controls.model.isBackupSchedulerActive
            onPicked: tag => controls.model.frequency = tag
        }

        TarnwickText {
            text: "Scheduled Time"
            font.pointSize: Theme.pt(13)
            color: controls.model.isTimeEditable ? Theme.label : Theme.inactiveGray
        }
        RowLayout {
            spacing: 16
            enabled: controls.model.isTimeEditable
            FixedWidthMenuPicker {
                Layout.rightMargin: 16
                fixedWidth: 150
                options: controls.model.weekdayOptions
                Accessible.name: "Report day"
                selection: controls.model.weekday
                enabled: controls.model.isTimeEditable
                onPicked: tag => controls.model.weekday = tag
            }
            RowLayout {
                spacing: 4
                TarnwickText {
                    Layout.minimumWidth: 25
                    text: controls.model.hourText
                    font.pointSize: Theme.pt(14)
                    horizontalAlignment: Text.AlignHCenter
                    color: controls.timeColor
                }
                StepperArrows {
                    valueName: "hour"
                    onIncremented: controls.model.incrementHour()
                    onDecremented: controls.model.decrementHour()
                }
                Text {
                    text: ":"
                    font.pointSize: Theme.pt(17)
                    color: controls.timeColor
                }
                TarnwickText {
                    Layout.minimumWidth: 25
                    text: controls.model.minuteText
                    font.pointSize: Theme.pt(14)
                    horizontalAlignment: Text.AlignHCenter
                    color: controls.timeColor
                }
                StepperArrows {
                    valueName: "minute"
                    onIncremented: controls.model.incrementMinute()
                    onDecremented: controls.model.decrementMinute()
                }
            }
        }
    }

    RowLayout {
        visible: controls.model.showsNextRun
        spacing: 8
        TarnwickText {
            text: "Next Scheduled:"
            font.pointSize: Theme.pt(13)
            color: Theme.label
        }
        TarnwickText {
            text: controls.model.nextRunText
            font.pointSize: Theme.pt(13)
            color: Theme.inactiveGray
        }
    }

    TarnwickText {
        visible: controls.showsDefaultCaption
        Layout.fillWidth: true
        rightPadding: 6
        horizontalAlignment: Text.AlignRight
        text: "Default: None"
        font.pointSize: Theme.pt(11)
        color: Theme.inactiveGray
        wrapMode: Text.WordWrap
    }
}
