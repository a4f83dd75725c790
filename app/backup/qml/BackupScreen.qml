import QtQuick
import Tarnwick.Backup

// The backup tab as the main window builds it: the screen over a view model of its own, kept for the screen's life.
// The main window hands in the process's schedule model, whose installed state the header's badge shows.
Item {
    id: screen
    property string title: "Backup"
    property QtObject schedulerViewModel: null
    property bool scheduleRefreshed: false

    BackupViewModel {
        id: model
        isScheduleActive: screen.schedulerViewModel ? screen.schedulerViewModel.isInstalled : false
    }

    // The first time the screen is shown, the schedule's installed state is read again.
    function refreshScheduleOnce() {
        if (scheduleRefreshed || !schedulerViewModel)
            return
        scheduleRefreshed = true
        schedulerViewModel.refreshStatus()
    }
    onSchedulerViewModelChanged: if (visible) refreshScheduleOnce()

    BackupView {
        anchors.fill: parent
        viewModel: model
    }

    // Each time the tab comes on screen: drivers, connection, folders and their status.
    onVisibleChanged: if (visible) {
        model.screenShown()
        refreshScheduleOnce()
    }
    Component.onCompleted: if (visible) {
        model.screenShown()
        refreshScheduleOnce()
    }
}
