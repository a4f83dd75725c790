import QtQuick
import Tarnwick.Shell

// The whole surface of the main window: the rounded panel with its hairline border, the screens, the floating
// sidebar, the window-wide overlay and the toast.
Item {
    id: container
    required property MainWindowViewModel viewModel
    readonly property real cornerRadius: 28
    readonly property real navWidth: 150
    readonly property real contentInset: 6
    readonly property real sidebarBackgroundOpacity: 0.28
    readonly property real innerKeylineOpacity: 0.72
    readonly property real innerKeylineWidthMultiplier: 2
    readonly property bool overlayPresented: viewModel.overlay.isPresented
    readonly property real devicePixel: 1 / Math.max(Screen.devicePixelRatio, 1)
    signal backgroundPressed()

    implicitWidth: 960
    implicitHeight: 640

    // The panel: translucent dark material or the opaque window colour, clipped to the rounded shape.
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: container.cornerRadius
        color: Theme.isDark ? Qt.rgba(0.12, 0.12, 0.13, 0.96) : Theme.windowBackground
        clip: true

        MouseArea {
            anchors.fill: parent
            onPressed: container.backgroundPressed()
        }

        Item {
            id: shell
            anchors.fill: parent
            enabled: !container.overlayPresented

            ContentContainer {
                anchors.fill: parent
                anchors.margins: container.contentInset
                viewModel: container.viewModel
            }
            SidebarChrome {
                navWidth: container.navWidth
                cornerRadius: container.cornerRadius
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
                onPressed: container.backgroundPressed()
            }
            SidebarView {
                x: container.contentInset
                y: container.contentInset
                width: container.navWidth
                height: parent.height - 2 * container.contentInset
                viewModel: container.viewModel
            }
        }

        // While an overlay is shown everything beneath is dimmed and inert; a tap on the backdrop dismisses it.
        Item {
            id: overlayLayer
            anchors.fill: parent
            opacity: container.overlayPresented && overlayContent.item ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

            Rectangle {
                anchors.fill: parent
                color: Theme.isDark ? Qt.rgba(0, 0, 0, 0.3) : Qt.rgba(0, 0, 0, 0.12)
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

    // The hairline border, one device pixel wide.
    Rectangle {
        anchors.fill: parent
        radius: container.cornerRadius
        color: "transparent"
        border.width: container.devicePixel
        border.color: Theme.separator
    }
}
