import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Backup

// One folder of the backup list: its health badge, name and path, and Restore Access, delete and (God Mode) Force
// Remove. A click selects it for the footer's Remove button.
Item {
    id: row
    required property BackupViewModel viewModel
    required property var item
    signal deleteRequested()
    signal forceRemoveRequested()

    readonly property bool selected: viewModel.selectedItemID === item.id
    readonly property bool normal: !item.isMissing && !item.needsAccessRenewal
    readonly property bool backedUp: viewModel.statusRevision >= 0 && viewModel.isBackedUp(item.id)
    readonly property bool deleting: viewModel.deletingItemID === item.id
    readonly property bool uploading: viewModel.isUploading
    readonly property color nameColor: normal ? Theme.progressBlue : Theme.secondaryLabel

    implicitHeight: content.implicitHeight + 16
    Accessible.role: Accessible.ListItem
    Accessible.name: item.name
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: viewModel.selectedItemID = item.id

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 12
        color: Theme.faded(Theme.neutralGray, row.selected ? 0.1 : 0.01)
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.viewModel.selectedItemID = row.item.id
    }

    Row {
        id: content
        x: 24
        y: 8
        width: row.width - 24 - 13
        spacing: 8

        Column {
            id: texts
            spacing: 6
            topPadding: 6
            bottomPadding: 6
            width: content.width - buttons.width - content.spacing
            Row {
                spacing: 6
                SymbolIcon {
                    visible: row.item.needsAccessRenewal || row.item.isMissing
                    name: row.item.needsAccessRenewal ? "lock.fill" : "exclamationmark.triangle.fill"
                    size: 12
                    color: Theme.systemOrange
                    HoverHandler { id: badgeHover }
                    ToolTip.visible: badgeHover.hovered
                    ToolTip.text: row.item.needsAccessRenewal
                        ? "Folder access expired. Use Restore Access to back up this folder again."
                        : "Folder not found. Check if external drive is connected."
                }
                SymbolIcon {
                    name: "folder"
                    size: 14
                    color: row.nameColor
                }
                Text {
                    text: row.item.name
                    font.pointSize: Theme.pt(13)
                    font.weight: Font.DemiBold
                    font.strikeout: row.item.isMissing
                    color: row.nameColor
                    elide: Text.ElideMiddle
                    width: Math.min(implicitWidth, texts.width - 60)
                }
            }
            TarnwickText {
                text: row.item.path
                font.pointSize: Theme.pt(11)
                color: Theme.secondaryLabel
                elide: Text.ElideMiddle
                width: texts.width
                HoverHandler { id: pathHover }
                ToolTip.visible: pathHover.hovered
                ToolTip.delay: 600
                ToolTip.text: "Click to select."
            }
        }

        Row {
            id: buttons
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            TarnwickButton {
                visible: row.item.needsAccessRenewal
                text: "Restore Access"
                role: row.uploading ? "disabled" : "primary"
                enabled: !row.uploading
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Select this folder again to restore backup access without deleting your cloud backup."
                onClicked: row.viewModel.restoreAccess(row.item.id)
            }
            IconTextButton {
                busy: row.deleting
                symbol: row.uploading ? "arrow.up" : "trash"
                text: ""
                role: row.backedUp ? (row.uploading || row.deleting ? "disabled" : "secondary") : "disabled"
                enabled: row.backedUp && !row.item.needsAccessRenewal && !row.uploading && !row.deleting
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: row.deleting ? "Deleting…" : "Delete backup"
                onClicked: row.deleteRequested()
            }
            IconTextButton {
                visible: row.viewModel.godModeEnabled
                symbol: "trash.fill"
                text: "Force Remove"
                role: "warning"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Force remove from list"
                onClicked: row.forceRemoveRequested()
            }
        }
    }
}
