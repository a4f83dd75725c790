import QtQuick
import Tarnwick.Shell

// A capsule progress bar, with a soft glow behind the fill in dark appearance.
Item {
    id: bar
    property real fraction: 0
    readonly property real safeFraction: Progress.clampedUnit(fraction)
    readonly property real glow: Theme.isDark ? 0.05 : 0
    implicitHeight: 8

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.isDark ? Theme.faded(Theme.secondaryLabel, 0.1 / Theme.secondaryLabel.a)
            : Theme.faded(Theme.separator, 0.22)
    }
    Rectangle {
        visible: bar.safeFraction > 0
        width: bar.width * bar.safeFraction
        height: Math.max(bar.height * 4, 24)
        radius: height / 2
        anchors.verticalCenter: parent.verticalCenter
        opacity: 0.6
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.faded(Theme.accentBlue, 0) }
            GradientStop { position: 0.25; color: Theme.faded(Theme.accentBlue, bar.glow) }
            GradientStop { position: 0.5; color: Theme.faded(Theme.progressBlue, 0.1) }
            GradientStop { position: 0.75; color: Theme.faded(Theme.accentBlue, bar.glow) }
            GradientStop { position: 1.0; color: Theme.faded(Theme.accentBlue, 0) }
        }
    }
    Rectangle {
        width: bar.width * bar.safeFraction
        height: parent.height
        radius: height / 2
        color: Theme.progressBlue
    }
}
