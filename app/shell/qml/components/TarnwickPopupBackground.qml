import QtQuick
import Tarnwick.Shell

// The rounded, translucent, shadowed card behind pop-ups and overlays.
Item {
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: -6
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.12)
    }
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: -2
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.1)
    }
    VisualEffectBlur {
        anchors.fill: parent
        radius: 12
        material: 13
        border.width: 1
        border.color: Theme.faded(Theme.separator, 0.06)
    }
}
