import QtQuick
import Qt5Compat.GraphicalEffects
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
    readonly property bool overlayPresented: viewModel.overlay.isPresented
    // The blur needs a graphics backend that runs shaders; the software one gets the dimming alone.
    readonly property bool canBlur: GraphicsInfo.api !== GraphicsInfo.Software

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

    Item {
        id: shell
        anchors.fill: parent
        enabled: !container.overlayPresented
        property real blurRadius: container.overlayPresented ? 32 : 0
        Behavior on blurRadius { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        layer.enabled: container.canBlur && blurRadius > 0
        layer.effect: FastBlur {
            radius: shell.blurRadius
            transparentBorder: false
        }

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

    // The overlay: a dimming backdrop whose tap dismisses it, and the presented content centred above.
    Item {
        id: overlayLayer
        anchors.fill: parent
        opacity: container.overlayPresented && overlayContent.item ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        Rectangle {
            anchors.fill: parent
            color: Theme.isDark ? Qt.rgba(0, 0, 0, 0.35) : Qt.rgba(0, 0, 0, 0.18)
            MouseArea {
                anchors.fill: parent
                onClicked: container.viewModel.overlay.dismiss()
            }
        }
        Loader {
            id: overlayContent
            anchors.centerIn: parent
            width: item ? Math.min(item.implicitWidth, 720) : 0
            active: container.overlayPresented
            sourceComponent: {
                const content = container.viewModel.overlay.content
                return content instanceof Component ? content : null
            }
        }
    }

    GlobalMessageView {
        anchors.fill: parent
        manager: container.viewModel.messages
    }
}
