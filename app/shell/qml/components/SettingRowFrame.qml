import QtQuick
import Tarnwick.Shell

// One labelled setting as the settings and schedule screens lay it out: the title in a column 200 points wide on the
// left; on the right an optional description, the control and an optional caption (a default value) at the trailing
// edge. The control is the frame's one child, as wide as the right column.
Item {
    id: row
    property string title
    property string description
    property string caption
    default property alias content: control.data
    // The frame's own height, whatever a host makes of implicitHeight.
    readonly property real naturalHeight: Math.max(titleText.implicitHeight, right.implicitHeight)

    width: parent ? parent.width : 600
    implicitHeight: naturalHeight

    TarnwickText {
        id: titleText
        width: 200
        text: row.title
        font.pointSize: Theme.pt(13)
        font.weight: Font.DemiBold
        color: Theme.progressBlue
        wrapMode: Text.WordWrap
    }

    Column {
        id: right
        x: 208
        width: row.width - 208
        spacing: 12
        TarnwickText {
            width: parent.width
            visible: row.description !== ""
            text: row.description
            font.pointSize: Theme.pt(13)
            color: Theme.inactiveGray
            wrapMode: Text.WordWrap
        }
        Item {
            id: control
            width: parent.width
            implicitHeight: childrenRect.height + (row.description !== "" ? 4 : 0)
            height: implicitHeight
        }
        TarnwickText {
            width: parent.width - 6
            visible: row.caption !== ""
            text: row.caption
            font.pointSize: Theme.pt(11)
            color: Theme.inactiveGray
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.WordWrap
        }
    }
}
