import QtQuick
import Tarnwick.Shell

// A window-wide background that follows the theme and fades out towards its end edge: the window colour in the
// light look, the ultra-thin material in the dark look; opaque up to `fadeStart`, then fading to nothing.
Rectangle {
    id: layer
    property real fadeStart: 0.65
    // Vertical fades go from the top to the bottom; horizontal ones from the leading to the trailing edge.
    property bool vertical: true
    readonly property color base: Theme.isDark ? Theme.faded(Theme.windowBackground, 0.45) : Theme.windowBackground

    gradient: Gradient {
        orientation: layer.vertical ? Gradient.Vertical : Gradient.Horizontal
        GradientStop { position: 0.0; color: layer.base }
        GradientStop { position: Math.max(0, Math.min(1, layer.fadeStart)); color: layer.base }
        GradientStop { position: 1.0; color: Theme.faded(layer.base, 0) }
    }
}
