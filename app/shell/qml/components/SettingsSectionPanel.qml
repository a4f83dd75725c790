import QtQuick
import Tarnwick.Shell

// The titled, rounded panel that holds the rows of one settings section, or the schedule screen's card. A panel whose
// rows all hide keeps its title.
Item {
    id: panel
    property string title
    default property alias content: rows.data
    implicitHeight: column.implicitHeight + 32
    implicitWidth: 600

    // The light card of the settings screens: control-background fill, separator stroke, a soft shadow below.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: -2
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.06)
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.faded(Theme.separator, 0.35)
    }

    Column {
        id: column
        x: 16
        y: 16
        width: panel.width - 32
        spacing: 16
        TarnwickText {
            text: panel.title
            font.pointSize: Theme.pt(17)
            font.bold: true
            color: Theme.label
        }
        Column {
            id: rows
            width: parent.width
            spacing: 16
        }
    }
}
