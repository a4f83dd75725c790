import QtQuick
import Tarnwick.Shell

// A small up-and-down stepper beside a value: the upper arrow steps up, the lower one down, with the pointing hand
// over both. Disabled, it draws faded and ignores taps.
Column {
    id: stepper
    signal incremented()
    signal decremented()
    spacing: 0
    opacity: enabled ? 1 : 0.4

    component Arrow: Rectangle {
        id: arrow
        property string symbol
        signal tapped()
        width: 18
        height: 12
        radius: 3
        color: tap.pressed ? Theme.faded(Theme.separator, 1.5) : Theme.faded(Theme.separator, 0.6)
        SymbolIcon {
            anchors.centerIn: parent
            name: arrow.symbol
            size: 11
            color: Theme.label
        }
        TapHandler {
            id: tap
            onTapped: arrow.tapped()
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }

    Arrow {
        symbol: "chevron.up"
        onTapped: stepper.incremented()
    }
    Arrow {
        symbol: "chevron.down"
        onTapped: stepper.decremented()
    }
}
