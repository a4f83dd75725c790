import QtQuick
import Tarnwick.Shell

// A row of text segments on a faint rounded track; a blue highlight behind the selected one slides to a newly
// picked one. Picking the selected segment again still reports it. A disabled segment is faded and ignores taps.
Item {
    id: picker
    property var items: []
    property string selection
    // Answers whether one item's segment is disabled.
    property var isItemDisabled: item => false
    signal picked(string item)

    implicitWidth: segments.implicitWidth + 2
    implicitHeight: segments.implicitHeight + 2

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.faded(Theme.systemGray, 0.1)
    }

    Rectangle {
        id: highlight
        readonly property Item target: {
            const created = repeater.count
            const index = created > 0 ? picker.items.indexOf(picker.selection) : -1
            return index >= 0 ? repeater.itemAt(index) : null
        }
        visible: target !== null
        x: target ? target.x + 1 : 0
        y: 1
        width: target ? target.width : 0
        height: segments.height
        radius: 12
        color: Theme.accentBlue
        Behavior on x { SpringAnimation { spring: 3; damping: 0.3; epsilon: 0.25 } }
        Behavior on width { SpringAnimation { spring: 3; damping: 0.3; epsilon: 0.25 } }
    }

    Row {
        id: segments
        x: 1
        y: 1
        Repeater {
            id: repeater
            model: picker.items
            delegate: Item {
                id: segment
                required property string modelData
                readonly property bool isSelected: modelData === picker.selection
                readonly property bool isDisabled: picker.isItemDisabled(modelData)
                implicitWidth: text.implicitWidth + 32
                implicitHeight: text.implicitHeight + 16
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData
                Accessible.checked: isSelected
                Accessible.onPressAction: if (!isDisabled) picker.picked(modelData)

                Text {
                    id: text
                    anchors.centerIn: parent
                    text: segment.modelData
                    font.pointSize: Theme.pt(13)
                    font.bold: segment.isSelected
                    color: segment.isDisabled ? Theme.faded(Theme.secondaryLabel, 0.5)
                        : segment.isSelected && !Theme.isDark ? "white" : Theme.label
                }
                TapHandler {
                    enabled: !segment.isDisabled
                    onTapped: picker.picked(segment.modelData)
                }
                HoverHandler {
                    enabled: !segment.isDisabled
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }
    }
}
