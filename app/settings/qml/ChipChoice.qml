import QtQuick
import Tarnwick.Settings

// A row of choice chips for one setting and its "Save to apply" reminder; `options` is a list of {text, value}.
Row {
    id: choice
    property var options: []
    property var selection
    property real chipPadding: 10
    signal picked(var value)
    spacing: 8

    Repeater {
        model: choice.options
        ChoiceChip {
            required property var modelData
            anchors.verticalCenter: parent.verticalCenter
            text: modelData.text
            horizontalPadding: choice.chipPadding
            selected: choice.selection === modelData.value
            onClicked: if (!selected) choice.picked(modelData.value)
        }
    }
    SaveReminderView {
        anchors.verticalCenter: parent.verticalCenter
        trigger: choice.selection
    }
}
