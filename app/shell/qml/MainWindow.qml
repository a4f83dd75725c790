import QtQuick
import QtQuick.Window
import Tarnwick.Shell

// The main window, decorated by the desktop (its title bar, close, minimise and maximise); closing it only hides
// it, and Tarnwick goes on in the tray until the user quits from the application menu or the tray.
Window {
    id: window
    required property MainWindowViewModel viewModel

    title: "Tarnwick"
    width: 960
    height: 640
    minimumWidth: 960
    minimumHeight: 640
    color: Theme.windowBackground

    onClosing: close => {
        close.accepted = false
        window.hide()
    }

    // The tooltips of every window of the application (they share one) take the application's look.
    ToolTipStyle {}

    MainContainer {
        id: container
        anchors.fill: parent
        viewModel: window.viewModel
        // Closed to the tray, nothing of the window is on screen: whatever runs only while shown (spinners, pulses,
        // timers of a screen) stops with it.
        visible: window.visible
    }

    // The keyboard shortcuts; the application menu's Keyboard Shortcuts lists the same (viewModel.keyboardShortcuts).
    Shortcut { sequence: "Ctrl+Q"; onActivated: window.viewModel.requestQuit() }
    Shortcut { sequence: "Ctrl+W"; onActivated: window.close() }
    Shortcut { sequence: "Ctrl+M"; onActivated: window.showMinimized() }
    Shortcut { sequence: "Ctrl+1"; onActivated: window.viewModel.requestMainWindow() }
    Shortcut { sequence: "Ctrl+,"; onActivated: window.viewModel.requestSettings() }
    Shortcut { sequence: "Ctrl+?"; onActivated: container.showKeyboardShortcuts() }
    Shortcut { sequence: "F10"; onActivated: container.openApplicationMenu() }
    Shortcut { sequence: "Ctrl+Alt+U"; onActivated: window.viewModel.requestCleanUninstall() }
}
