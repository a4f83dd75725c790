import QtQuick
import Qt5Compat.GraphicalEffects
import Tarnwick.Shell

// A window's content under its window-wide overlay, and the overlay itself. While an overlay is presented the content
// beneath is blurred (dimmed only, where the graphics backend cannot blur) and inert; a tap on the dimming backdrop
// dismisses the overlay, whose content sits centred above.
Item {
    id: host
    required property WindowOverlay overlay
    default property alias content: beneath.data
    readonly property bool presented: overlay.isPresented
    // The blur needs a graphics backend that runs shaders; the software one gets the dimming alone.
    readonly property bool canBlur: GraphicsInfo.api !== GraphicsInfo.Software
    // True while the overlay and the blur are still coming or going.
    readonly property bool transitioning: presented
        ? overlayLayer.opacity < 1 || beneath.blurRadius < beneath.fullBlurRadius
        : overlayLayer.opacity > 0 || beneath.blurRadius > 0

    Item {
        id: beneath
        anchors.fill: parent
        enabled: !host.presented
        readonly property real fullBlurRadius: 32
        property real blurRadius: host.presented ? fullBlurRadius : 0
        Behavior on blurRadius { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        layer.enabled: host.canBlur && blurRadius > 0
        layer.effect: FastBlur {
            radius: beneath.blurRadius
            transparentBorder: false
        }
    }

    Item {
        id: overlayLayer
        anchors.fill: parent
        opacity: host.presented && presentedContent.item ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        Rectangle {
            anchors.fill: parent
            color: Theme.isDark ? Qt.rgba(0, 0, 0, 0.35) : Qt.rgba(0, 0, 0, 0.18)
            MouseArea {
                anchors.fill: parent
                onClicked: host.overlay.dismiss()
            }
        }
        Loader {
            id: presentedContent
            anchors.centerIn: parent
            width: item ? Math.min(item.implicitWidth, 720) : 0
            active: host.presented
            sourceComponent: {
                const content = host.overlay.content
                return content instanceof Component ? content : null
            }
        }
    }
}
