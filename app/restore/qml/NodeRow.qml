import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Restore

// One row of the backup tree. A chevron click toggles a folder and limits the row tap that follows to selecting the
// row; a tap elsewhere selects the row and toggles a folder; a file row is only selected. Expanding a folder whose
// children were never listed asks for them.
Item {
    id: row
    required property CloudNode node
    property int indentation: 0
    property string selectedNodeId: ""
    property bool stripEncSuffix: false
    property bool showExportToDrive: false
    property bool suppressNextRowTap: false
    signal selected(string id)
    signal loadChildren(CloudNode node)
    signal exportRequested(CloudNode node)

    readonly property bool isSelected: selectedNodeId === node.id
    implicitWidth: 360
    implicitHeight: 30
    Accessible.role: Accessible.TreeItem
    Accessible.name: nameText.text
    Accessible.selectable: true
    Accessible.selected: isSelected
    Accessible.onPressAction: rowTapped()

    function toggleExpanded() {
        if (node.isExpanded) {
            node.isExpanded = false
            return
        }
        node.isExpanded = true
        if (!node.isListed)
            row.loadChildren(node)
    }
    function chevronTapped() {
        suppressNextRowTap = true
        toggleExpanded()
        rowTapped()
    }
    function rowTapped() {
        row.selected(node.id)
        if (suppressNextRowTap) {
            suppressNextRowTap = false
            return
        }
        if (node.isFolder)
            toggleExpanded()
    }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        radius: 6
        color: Theme.faded(Theme.neutralGray, row.isSelected ? 0.1 : 0.01)
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.rowTapped()
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 6 + row.indentation * 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Item {
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: row.node.isExpanded ? "Collapse folder" : "Expand folder"
            Accessible.ignored: !row.node.isFolder
            Accessible.onPressAction: if (row.node.isFolder) row.chevronTapped()
            SymbolIcon {
                visible: row.node.isFolder
                anchors.centerIn: parent
                size: 14
                name: row.node.isExpanded ? "chevron.down" : "chevron.right"
                color: Theme.secondaryLabel
            }
            MouseArea {
                enabled: row.node.isFolder
                anchors.fill: parent
                anchors.margins: -4
                onClicked: row.chevronTapped()
            }
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: row.node.isFolder ? "folder" : "doc"
            color: row.node.isFolder ? Theme.accentBlue : Theme.secondaryLabel
        }
        Text {
            id: nameText
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 6 - row.indentation * 12 - 60 - (sizeText.visible ? sizeText.width : 0)
                - (exportButton.visible ? 24 : 0)
            text: RestoreFormat.displayName(row.node.name, row.stripEncSuffix)
            elide: Text.ElideRight
            font.pointSize: Theme.pt(13)
            font.weight: Font.DemiBold
            color: row.node.isFolder ? Theme.accentBlue : Theme.secondaryLabel
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Item {
            id: exportButton
            visible: row.showExportToDrive && row.node.isFolder
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: ToolTip.text
            Accessible.onPressAction: row.exportRequested(row.node)
            SymbolIcon { anchors.centerIn: parent; name: "square.and.arrow.up"; color: Theme.secondaryLabel }
            MouseArea {
                id: exportArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: row.exportRequested(row.node)
            }
            ToolTip.visible: exportArea.containsMouse
            ToolTip.text: "Export folder to My Drive"
        }
        TarnwickText {
            id: sizeText
            visible: !row.node.isFolder && row.node.hasSize
            anchors.verticalCenter: parent.verticalCenter
            text: RestoreFormat.byteCount(row.node.size)
            font.pointSize: Theme.pt(11)
            color: Theme.secondaryLabel
        }
    }
}
