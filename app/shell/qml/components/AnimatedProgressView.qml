import QtQuick
import Tarnwick.Shell

// A progress bar that only ever moves forward: a lower value leaves it where it is until the value passes it.
// The bar follows the value: a small step glides, a large one is drawn at once, and a new value first finishes the
// step under way, so updates that come faster than the glide never leave the bar behind.
GlowingProgressBar {
    id: view
    property real value: 0
    property real total: 1
    // The furthest the bar has been asked to go; what it draws catches up with it.
    property real displayedValue: 0
    property int animationDuration: 250
    // Steps up to this share of the whole glide; longer ones jump.
    property real largestAnimatedStep: 0.1
    property real drawnValue: 0

    fraction: Progress.clampedFraction(drawnValue, total)

    NumberAnimation {
        id: glide
        target: view
        property: "drawnValue"
        duration: view.animationDuration
        easing.type: Easing.OutQuad
    }

    function advance() {
        const next = Progress.forwardOnly(displayedValue, value, total)
        if (next !== displayedValue)
            displayedValue = next
    }
    onDisplayedValueChanged: {
        const from = glide.running ? glide.to : drawnValue
        glide.stop()
        drawnValue = from
        if (Math.abs(displayedValue - from) <= largestAnimatedStep * total) {
            glide.from = from
            glide.to = displayedValue
            glide.start()
        } else {
            drawnValue = displayedValue
        }
    }
    onValueChanged: advance()
    onTotalChanged: advance()
    Component.onCompleted: advance()
}
