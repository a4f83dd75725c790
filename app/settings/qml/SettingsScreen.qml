import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// The settings tab as the main window builds it: the window over a model of its own, made afresh each time the tab
// is chosen, so that unsaved edits go away with it.
Item {
    id: screen
    property string title: "Settings"
    // The content of the "Teams & Business" panel.
    property alias auditReportsRow: view.auditReportsRow
    // The process's one schedule model, which the main window hands in; its installed state is the header's badge.
    property QtObject schedulerViewModel: null

    SettingsViewModel {
        id: model
        isScheduleActive: screen.schedulerViewModel ? screen.schedulerViewModel.isInstalled : false
    }

    SettingsView {
        id: view
        anchors.fill: parent
        viewModel: model
    }

    Component.onCompleted: model.screenShown()
}
