import QtQuick
import Tarnwick.Shell

// The soft green glow drawn behind a status symbol that reports something going well.
Rectangle {
    width: 30
    height: 30
    radius: width / 2
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.faded(Theme.successGreen, 0.25) }
        GradientStop { position: 1; color: "transparent" }
    }
}
