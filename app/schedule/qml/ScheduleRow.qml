import QtQuick
import QtQuick.Layouts
import Tarnwick.Shell

// One row of the schedule card: its name on the left, 200 points wide, and its controls beside it.
RowLayout {
    id: row
    property string label
    default property alias controls: column.data
    spacing: 8

    Text {
        Layout.preferredWidth: 200
        Layout.alignment: Qt.AlignTop
        text: row.label
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Theme.progressBlue
        wrapMode: Text.WordWrap
    }
    ColumnLayout {
        id: column
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 12
    }
}
