import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// The settings tab as the main window builds it: the window over a model of its own, made afresh each time the tab
// is chosen, so that unsaved edits go away with it.
Item {
    id: screen
    property string title: "Settings"
    // The audit reporting row of the "Teams & Business" panel, given by the report screens.
    property alias auditReportsRow: view.auditReportsRow

    SettingsViewModel {
        id: model
    }

    SettingsView {
        id: view
        anchors.fill: parent
        viewModel: model
    }

    Component.onCompleted: model.screenShown()
}
