import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell

// The application menu ("hamburger"), as desktop applications carry it: About Tarnwick, Keyboard Shortcuts and Quit.
AppButton {
    id: button
    required property MainWindowViewModel viewModel
    signal keyboardShortcutsRequested()

    implicitWidth: 34
    implicitHeight: 34
    Accessible.name: "Main Menu"
    ToolTip.visible: hovered && !menu.visible
    ToolTip.delay: 600
    ToolTip.text: "Main Menu"

    function open() {
        menu.popup(button, 0, button.height + 4)
    }
    onClicked: open()

    contentItem: Item {
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: Theme.faded(Theme.label, button.hovered || menu.visible ? 0.08 : 0)
        }
        ThemeIcon {
            anchors.centerIn: parent
            name: "line.3.horizontal"
            size: 18
            color: Theme.label
        }
    }

    TarnwickMenu {
        id: menu
        objectName: "applicationMenu"
        TarnwickMenuItem {
            text: "About Tarnwick"
            onTriggered: button.viewModel.requestAbout()
        }
        TarnwickMenuItem {
            text: "Keyboard Shortcuts"
            shortcutText: "Ctrl+?"
            onTriggered: button.keyboardShortcutsRequested()
        }
        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Theme.separator
            }
        }
        TarnwickMenuItem {
            text: "Quit Tarnwick"
            shortcutText: "Ctrl+Q"
            onTriggered: button.viewModel.requestQuit()
        }
    }
}
