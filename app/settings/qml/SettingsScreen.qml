import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// The settings tab as the main window builds it: the window over a model of its own, made afresh each time the tab
// is chosen, so that unsaved edits go away with it.
Item {
    id: screen
    property string title: "Settings"

    SettingsViewModel {
        id: model
    }

    SettingsView {
        anchors.fill: parent
        viewModel: model
    }

    Component.onCompleted: model.screenShown()
}
