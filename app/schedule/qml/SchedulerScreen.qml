import QtQuick
import Tarnwick.Reports
import Tarnwick.Schedule
import Tarnwick.Shell

// The schedule tab as the main window builds it: the screen over the process's one schedule model, which the main
// window hands in, and audit models of its own.
Item {
    id: screen
    property string title: "Scheduler"
    property SchedulerViewModel schedulerViewModel: null

    ConnectionStatus {
        id: screenConnection
    }
    AuditScheduleControlsModel {
        id: screenAuditSchedule
    }
    Loader {
        id: content
        anchors.fill: parent
        active: screen.schedulerViewModel !== null
        sourceComponent: SchedulerView {
            viewModel: screen.schedulerViewModel
            connection: screenConnection
            auditSchedule: screenAuditSchedule
        }
        onLoaded: if (screen.visible) item.shown()
    }
    onVisibleChanged: if (visible && content.item) content.item.shown()
}
