import QtQuick
import Tarnwick.Shell

// The whole surface of the main window inside the desktop's decorations: the screens, the floating sidebar, the
// window-wide overlay and the toast. While an overlay is shown everything beneath it is blurred, dimmed and inert.
Item {
    id: container
    required property MainWindowViewModel viewModel
    readonly property real navWidth: 150
    readonly property real contentInset: 6
    readonly property real sidebarBackgroundOpacity: 0.28
    readonly property real innerKeylineOpacity: 0.72
    readonly property real innerKeylineWidthMultiplier: 2

    implicitWidth: 960
    implicitHeight: 640

    function showKeyboardShortcuts() {
        container.viewModel.overlay.present(keyboardShortcuts)
    }
    function openApplicationMenu() {
        sidebar.openApplicationMenu()
    }

    Component {
        id: keyboardShortcuts
        KeyboardShortcutsView {
            viewModel: container.viewModel
        }
    }

    Rectangle {
        id: surface
        anchors.fill: parent
        color: Theme.windowSurface
    }

    WindowOverlayHost {
        objectName: "overlayHost"
        anchors.fill: parent
        overlay: container.viewModel.overlay

        ContentContainer {
            anchors.fill: parent
            anchors.margins: container.contentInset
            viewModel: container.viewModel
        }
        SidebarChrome {
            navWidth: container.navWidth
            inset: container.contentInset
            backgroundOpacity: container.sidebarBackgroundOpacity
            keylineOpacity: container.innerKeylineOpacity
            keylineWidthMultiplier: container.innerKeylineWidthMultiplier
        }
        // Takes the pointer over the sidebar strip so it never reaches the screen beneath.
        MouseArea {
            x: container.contentInset
            y: container.contentInset
            width: container.navWidth
            height: parent.height - 2 * container.contentInset
        }
        SidebarView {
            id: sidebar
            x: container.contentInset
            y: container.contentInset
            width: container.navWidth
            height: parent.height - 2 * container.contentInset
            viewModel: container.viewModel
            onKeyboardShortcutsRequested: container.showKeyboardShortcuts()
        }
    }

    GlobalMessageView {
        anchors.fill: parent
        manager: container.viewModel.messages
    }
}
