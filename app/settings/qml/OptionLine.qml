import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// A radio mark and its label; a tap anywhere on the line chooses it.
Row {
    id: line
    property string label
    property string accessibleLabel
    property bool isSelected: false
    signal chosen()
    spacing: 8
    Accessible.role: Accessible.RadioButton
    Accessible.name: accessibleLabel
    Accessible.checked: isSelected
    Accessible.onPressAction: chosen()

    RadioButton {
        anchors.verticalCenter: parent.verticalCenter
        isSelected: line.isSelected
        onSelectRequested: line.chosen()
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: line.label
        font.pointSize: Theme.pt(13)
        color: Theme.label
    }
    TapHandler { onTapped: line.chosen() }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
