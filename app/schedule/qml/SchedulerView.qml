import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick.Reports
import Tarnwick.Schedule
import Tarnwick.Shell

// "What to Schedule": how often backups run and with what settings, whether a missed backup runs late, and when audit
// reports run; or a message while signed out, offline or with nothing to back up. Every control asks the schedule
// model or the audit schedule controls; the screen itself stores nothing.
Item {
    id: view
    required property SchedulerViewModel viewModel
    required property ConnectionStatus connection
    required property AuditScheduleControlsModel auditSchedule
    implicitWidth: 800
    implicitHeight: 640

    readonly property string mode: viewModel.selectedMode
    readonly property bool isOnDemand: mode === "On-Demand"
    readonly property string message: !connection.isStorageConnected
        ? "Please sign into your Storage Provider account in Settings > Storage Provider."
        : !connection.isNetworkConnected
        ? "No network connection. Please check your internet connection and try again."
        : !viewModel.hasBackups ? "No folders selected. The schedule is paused until you choose what to back up." : ""

    // Each time the screen comes on screen.
    function shown() {
        viewModel.refreshStatus()
        auditSchedule.loadAuditReportSettings()
        auditSchedule.dateFormatKey = auditSchedule.preferredDateFormat()
    }

    Binding {
        target: view.auditSchedule
        property: "isBackupSchedulerActive"
        value: !view.isOnDemand
    }

    // The catch-up switch, and the model clearing it for On-Demand, both save and tell the helper.
    Connections {
        target: view.viewModel
        enabled: view.visible
        function onRunAtLoadChanged() {
            view.viewModel.catchUpChanged()
        }
    }

    Item {
        anchors.fill: parent
        clip: true

        Text {
            anchors.fill: parent
            visible: view.message !== ""
            text: view.message
            font.pointSize: Theme.pt(20)
            color: Theme.placeholderText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            leftPadding: Theme.screenMargin
            rightPadding: Theme.screenMargin
        }

        Flickable {
            id: scroller
            objectName: "scheduleScroller"
            // Below the header, clipped there: no card scrolls under its title.
            anchors.fill: parent
            anchors.topMargin: header.height
            visible: view.message === ""
            contentHeight: cards.implicitHeight + 16 + 40
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            ColumnLayout {
                id: cards
                x: Theme.screenMargin
                y: 16
                width: scroller.width - 2 * Theme.screenMargin
                spacing: 20

                SettingsSectionPanel {
                    Layout.fillWidth: true
                    title: "Scheduler"

                    SettingRowFrame {
                        title: "How Often?"
                        caption: "Default: On-Demand"
                        ColumnLayout {
                            width: parent.width
                            spacing: 12
                            ModernCapsulePicker {
                                items: view.viewModel.modes
                                selection: view.viewModel.selectedMode
                                isItemDisabled: item => item !== "On-Demand" && !view.viewModel.hasBackups
                                onPicked: item => view.viewModel.pickMode(item)
                            }
                            ColumnLayout {
                                visible: view.mode === "Custom"
                                Layout.margins: 12
                                spacing: 8
                                RowLayout {
                                    spacing: 8
                                    Text {
                                        text: "Every"
                                        font.pointSize: Theme.pt(14)
                                        color: Theme.label
                                    }
                                    Text {
                                        Layout.minimumWidth: 25
                                        horizontalAlignment: Text.AlignHCenter
                                        text: view.viewModel.customMinutesInput
                                        font.pointSize: Theme.pt(14)
                                        color: Theme.label
                                    }
                                    StepperArrows {
                                        onIncremented: view.viewModel.incrementCustomInterval()
                                        onDecremented: view.viewModel.decrementCustomInterval()
                                    }
                                    FixedWidthMenuPicker {
                                        fixedWidth: 120
                                        options: [{ tag: "minutes", title: "Minute(s)" }, { tag: "hours", title: "Hour(s)" }]
                                        selection: view.viewModel.customUnit
                                        onPicked: tag => view.viewModel.setCustomUnit(tag)
                                    }
                                }
                                Text {
                                    visible: text !== ""
                                    Layout.fillWidth: true
                                    text: view.viewModel.customIntervalProblem
                                    font.pointSize: Theme.pt(12)
                                    color: Theme.systemOrange
                                    wrapMode: Text.WordWrap
                                }
                            }
                            RowLayout {
                                visible: view.mode === "Daily" || view.mode === "Weekly"
                                Layout.margins: 12
                                spacing: 8
                                FixedWidthMenuPicker {
                                    objectName: "weekdayPicker"
                                    visible: view.mode === "Weekly"
                                    fixedWidth: 120
                                    options: view.viewModel.weekdayNames.map((name, index) => ({ tag: index + 1, title: name }))
                                    selection: view.viewModel.selectedWeekday
                                    onPicked: tag => view.viewModel.selectedWeekday = tag
                                }
                                Text {
                                    visible: view.mode === "Weekly"
                                    text: " "
                                }
                                TimeOfDayStepper {
                                    viewModel: view.viewModel
                                }
                            }
                            Text {
                                visible: view.isOnDemand
                                Layout.fillWidth: true
                                text: "Automatic scheduling is disabled. Use 'Backup All' in the Backup tab to initiate manual backups."
                                font.pointSize: Theme.pt(13)
                                color: Theme.inactiveGray
                                wrapMode: Text.WordWrap
                            }
                        }
                    }

                    SettingRowFrame {
                        visible: !view.isOnDemand
                        title: "Missed backups"
                        description: "Triggers a backup immediately if a scheduled window was missed due to system sleep or shutdown."
                        caption: "Default: Off"
                        Column {
                            topPadding: 12
                            TarnwickToggle {
                                objectName: "missedBackupsSwitch"
                                checked: view.viewModel.runAtLoad
                                onToggled: checked => view.viewModel.runAtLoad = checked
                                Accessible.name: "Run at startup"
                            }
                        }
                    }

                    SettingRowFrame {
                        visible: view.auditSchedule.isEnabled && !view.isOnDemand
                        title: "Audit Reporting"
                        description: "Audit reports run on the schedule below. Use \"Generate Report Now\" in Settings to run one anytime."
                        AuditReportScheduleControls {
                            width: parent.width
                            model: view.auditSchedule
                            showsDefaultCaption: true
                        }
                    }
                }
            }
        }
    }

    // The header, over the body in every state.
    Item {
        id: header
        objectName: "screenHeader"
        z: 1
        width: parent.width
        height: headerRow.implicitHeight + 32
        FadeBackgroundLayer {
            anchors.fill: parent
            fadeStart: 0.65
        }
        RowLayout {
            id: headerRow
            x: Theme.screenMargin
            y: 16
            width: parent.width - 2 * Theme.screenMargin
            Column {
                spacing: 6
                Layout.fillWidth: true
                Text {
                    text: "What to Schedule"
                    font.pointSize: Theme.pt(22)
                    font.bold: true
                    color: Theme.label
                }
                Text {
                    width: parent.width
                    text: "Choose when backups and audit reports run automatically in the background."
                    font.pointSize: Theme.pt(13)
                    color: Theme.secondaryLabel
                    wrapMode: Text.WordWrap
                }
            }
            ScheduleStatusBadge {
                isActive: view.viewModel.isInstalled
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }
}
