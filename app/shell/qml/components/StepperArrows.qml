import QtQuick
import Tarnwick.Shell

// The small up-and-down arrows beside a value: the upper one steps up, the lower one down, with the pointing hand
// over both. The arrows bind no value; the owner steps it. Disabled, they draw faded and ignore taps.
Column {
    id: stepper
    // What the arrows step, in the names a screen reader gives them ("Increase hour").
    property string valueName: "value"
    signal incremented()
    signal decremented()
    spacing: 0
    opacity: enabled ? 1 : 0.4

    Repeater {
        model: [1, -1]
        Rectangle {
            id: arrow
            required property int modelData
            width: 20
            height: 14
            radius: 4
            color: arrowTap.pressed ? Theme.faded(Theme.separator, 0.9) : Theme.faded(Theme.separator, 0.5)
            border.width: 1
            border.color: Theme.faded(Theme.separator, 0.8)
            Accessible.role: Accessible.Button
            Accessible.name: (modelData > 0 ? "Increase " : "Decrease ") + stepper.valueName
            Accessible.onPressAction: if (stepper.enabled) arrow.step()
            function step() {
                if (modelData > 0)
                    stepper.incremented()
                else
                    stepper.decremented()
            }
            SymbolIcon {
                anchors.centerIn: parent
                name: arrow.modelData > 0 ? "chevron.up" : "chevron.down"
                size: 12
                color: Theme.label
            }
            TapHandler {
                id: arrowTap
                onTapped: arrow.step()
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
