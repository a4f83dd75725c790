import QtQuick
import Tarnwick.Shell
import Tarnwick.Restore

// One revision's card on the timeline; the stronger background is the only mark of the selected card.
Item {
    id: bubble
    required property var revision
    property string fileDisplayName: ""
    property bool hasFileDisplayName: false
    property bool isSelected: false
    property string dateFormat: "YMD"
    property var formatDate: text => text
    signal tapped()

    readonly property string displayName: hasFileDisplayName && fileDisplayName.length > 0 ? fileDisplayName
        : revision.hasOriginalFilename && revision.originalFilename.length > 0 ? revision.originalFilename
        : revision.id
    implicitWidth: 320
    implicitHeight: column.implicitHeight + 16
    Accessible.role: Accessible.ListItem
    Accessible.name: displayName
    Accessible.selectable: true
    Accessible.selected: isSelected
    Accessible.onPressAction: tapped()

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.faded(Theme.neutralGray, bubble.isSelected ? 0.1 : 0.01)
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: bubble.tapped()
    }
    Row {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 10
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "doc"
            size: 22
            color: Theme.faded(Theme.neutralGray, 0.5)
        }
        Column {
            id: column
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 40
            Text {
                width: parent.width
                text: bubble.displayName
                elide: Text.ElideMiddle
                font.pointSize: Theme.pt(13)
                color: Theme.accentBlue
            }
            TarnwickText {
                visible: bubble.revision.hasModifiedTime
                text: bubble.formatDate(bubble.revision.modifiedTime)
                font.pointSize: Theme.pt(10)
                color: Theme.secondaryLabel
            }
            TarnwickText {
                visible: bubble.revision.hasSize
                text: RestoreFormat.byteCount(bubble.revision.size)
                font.pointSize: Theme.pt(10)
                color: Theme.secondaryLabel
            }
        }
    }
}
