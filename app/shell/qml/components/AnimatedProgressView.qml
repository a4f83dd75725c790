import QtQuick
import Tarnwick.Shell

// A progress bar that only ever moves forward: a lower value leaves it where it is until the value passes it.
GlowingProgressBar {
    id: view
    property real value: 0
    property real total: 1
    property real displayedValue: 0
    property int animationDuration: 250

    fraction: Progress.clampedFraction(displayedValue, total)
    Behavior on displayedValue { NumberAnimation { duration: view.animationDuration; easing.type: Easing.InOutQuad } }

    function advance() {
        const next = Progress.forwardOnly(displayedValue, value, total)
        if (next !== displayedValue)
            displayedValue = next
    }
    onValueChanged: advance()
    onTotalChanged: advance()
    Component.onCompleted: advance()
}
