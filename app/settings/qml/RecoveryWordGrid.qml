import QtQuick
import Tarnwick.Shell

// The new recovery words in four equal columns, numbered from 1 row by row.
Rectangle {
    id: grid
    property var words: []
    implicitHeight: layout.implicitHeight + 16
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.05)

    Grid {
        id: layout
        x: 8
        y: 8
        columns: 4
        rowSpacing: 6
        columnSpacing: 6
        readonly property real cellWidth: Math.max(10, (grid.width - 16 - 3 * columnSpacing) / 4)
        Repeater {
            model: grid.words
            Rectangle {
                required property int index
                required property string modelData
                width: layout.cellWidth
                height: cell.implicitHeight + 8
                radius: 4
                color: Theme.faded(Theme.systemGray, 0.1)
                Accessible.role: Accessible.StaticText
                Accessible.name: (index + 1) + ". " + modelData
                Row {
                    id: cell
                    x: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        anchors.baseline: word.baseline
                        text: (parent.parent.index + 1) + "."
                        font.pointSize: Theme.pt(10)
                        color: Theme.secondaryLabel
                    }
                    Text {
                        id: word
                        text: parent.parent.modelData
                        font.pointSize: Theme.pt(12)
                        font.weight: Font.Medium
                        color: Theme.systemOrange
                    }
                }
            }
        }
    }
}
