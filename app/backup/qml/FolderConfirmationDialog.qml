import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Backup

// The confirmation of a destructive folder action, held to confirm: "delete" (a row's delete button), "remove" (the
// footer's Delete Backup for the selected folder) and "forceRemove" (God Mode: forget the folder locally only).
Item {
    id: dialog
    required property BackupViewModel viewModel
    required property string kind
    required property var item

    readonly property string name: item ? item.name : ""
    readonly property bool force: kind === "forceRemove"
    implicitWidth: 360
    implicitHeight: column.implicitHeight + 32

    TarnwickPopupBackground {
        anchors.fill: parent
        visible: dialog.kind !== "delete"
    }
    Rectangle {
        anchors.fill: parent
        visible: dialog.kind === "delete"
        radius: 12
        color: Theme.faded(Theme.windowBackground, 0.92)
        border.width: 1
        border.color: Theme.faded(Theme.separator, 0.06)
    }

    Column {
        id: column
        x: 16
        y: 16
        width: dialog.width - 32
        spacing: 14
        TarnwickText {
            width: parent.width
            text: dialog.force ? "Force Remove\n" + dialog.name + "?" : "Delete " + dialog.name + "?"
            font.pointSize: Theme.pt(15)
            font.weight: Font.DemiBold
            color: dialog.force ? Theme.systemRed : Theme.label
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        TarnwickText {
            width: parent.width
            text: dialog.force
                ? "Remove from Tarnwick only. This clears the local record without checking Google Drive. The remote files will persist."
                : dialog.kind === "remove"
                ? "This will delete the backup from your cloud storage and remove it from your list."
                : "This will delete the backup from cloud (if present) and remove it from your list."
            font.pointSize: Theme.pt(12)
            color: Theme.secondaryLabel
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            HoverHandler { id: explanationHover }
            ToolTip.visible: dialog.kind === "remove" && explanationHover.hovered
            ToolTip.text: "Delete " + dialog.name + " from cloud and remove it from your list."
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            TarnwickButton {
                text: "Cancel"
                role: "secondary"
                onClicked: dialog.viewModel.overlay.dismiss()
            }
            HoldToConfirmButton {
                text: dialog.force ? "Force Remove" : "Delete " + dialog.name
                role: "warning"
                duration: dialog.force ? 2.0 : 1.0
                onConfirmed: {
                    if (dialog.force)
                        dialog.viewModel.forceRemove(dialog.item.id)
                    else
                        dialog.viewModel.deleteRemoteBackup(dialog.item.id)
                    dialog.viewModel.overlay.dismiss()
                }
            }
        }
    }
}
