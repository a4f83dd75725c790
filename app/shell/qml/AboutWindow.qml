import QtQuick
import QtQuick.Window
import Tarnwick.Shell

// The About window: a small dialog of fixed size whose title the desktop shows in its decorations and task list.
Window {
    id: window
    required property AboutViewModel viewModel
    title: "About Tarnwick"
    flags: Qt.Dialog
    width: view.implicitWidth
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    color: Theme.windowBackground

    Shortcut { sequences: [StandardKey.Close, "Escape"]; onActivated: window.close() }

    AboutView {
        id: view
        viewModel: window.viewModel
    }
}
