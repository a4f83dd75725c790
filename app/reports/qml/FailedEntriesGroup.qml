import QtQuick
import Tarnwick.Shell

// A collapsed group of a report's failed entries: its title counts them (up to 10), and opened it lists the first 50.
Column {
    id: group
    property string title
    property var entries: []
    property bool expanded: false
    spacing: 4

    Row {
        spacing: 4
        Accessible.role: Accessible.Button
        Accessible.name: group.title
        Accessible.onPressAction: group.expanded = !group.expanded
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: group.expanded ? "chevron.down" : "chevron.right"
            size: 11
            color: Theme.secondaryLabel
        }
        Text {
            text: group.title
            font.pointSize: Theme.pt(12)
            color: Theme.label
        }
        TapHandler {
            onTapped: group.expanded = !group.expanded
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }
    Repeater {
        model: group.expanded ? group.entries : []
        delegate: TarnwickText {
            required property string modelData
            width: group.width
            leftPadding: 15
            text: modelData
            font.pointSize: Theme.pt(11)
            color: Theme.secondaryLabel
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
    }
}
