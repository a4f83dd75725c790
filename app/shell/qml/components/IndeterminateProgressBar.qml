import QtQuick
import Tarnwick.Shell

// A capsule bar for work whose amount is not known yet: a segment of the progress colour sweeps along the track.
Item {
    id: bar
    property bool running: visible
    implicitHeight: 8
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.isDark ? Theme.faded(Theme.secondaryLabel, 0.1 / Theme.secondaryLabel.a)
            : Theme.faded(Theme.separator, 0.22)
    }
    Rectangle {
        id: segment
        width: bar.width * 0.3
        height: bar.height
        radius: height / 2
        color: Theme.progressBlue
        NumberAnimation on x {
            from: -segment.width
            to: bar.width
            duration: 1400
            easing.type: Easing.InOutQuad
            loops: Animation.Infinite
            running: bar.running && bar.visible
        }
    }
}
