import QtQuick
import QtQuick.Window
import Tarnwick.Shell

// The borderless main window: draws its own rounded panel, is dragged by its background, and hides when closed.
Window {
    id: window
    required property MainWindowViewModel viewModel

    title: "Tarnwick"
    width: 960
    height: 640
    minimumWidth: 960
    minimumHeight: 640
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "transparent"

    onClosing: close => {
        close.accepted = false
        window.hide()
    }

    MainContainer {
        anchors.fill: parent
        viewModel: window.viewModel
        onBackgroundPressed: window.startSystemMove()
    }

    // The application menu's commands.
    Shortcut { sequence: "Ctrl+,"; onActivated: window.viewModel.requestSettings() }
    Shortcut { sequence: "Ctrl+Q"; onActivated: window.viewModel.requestQuit() }
    Shortcut { sequence: "Ctrl+M"; onActivated: window.showMinimized() }
    Shortcut { sequence: "Ctrl+1"; onActivated: window.viewModel.requestMainWindow() }
    Shortcut { sequence: "Ctrl+Alt+U"; onActivated: window.viewModel.requestCleanUninstall() }
}
