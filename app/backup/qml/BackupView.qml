import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick.Shell
import Tarnwick.Backup

// "What to Back Up": the folders of the backup set, or a full-area message while loading, signed out, offline or
// empty; the header with the schedule badge; the footer with Add, Remove, Backup All and the last backup time.
Item {
    id: view
    required property BackupViewModel viewModel
    readonly property real cornerRadius: 28
    implicitWidth: 800
    implicitHeight: 600

    readonly property string message: !viewModel.hasCheckedConnection || viewModel.isLoadingBookmarks
        ? "Loading backup folders…"
        : !viewModel.isStorageConnected
        ? "Please sign into your Storage Provider account in Settings > Storage Provider."
        : !viewModel.isNetworkConnected
        ? "No network connection. Please check your internet connection and try again."
        : viewModel.backupItems.length === 0 ? "Add a folder to get started." : ""
    // After a switch of account the empty list says which folders stayed with the other account.
    readonly property bool showsFoldersLeftBehind: message === "Add a folder to get started."
        && viewModel.foldersLeftBehind.length > 0

    function presentUploadOverlay() {
        if (viewModel.overlay)
            viewModel.overlay.present(uploadOverlay)
    }

    // The overlay draws a component; each dialog is made for its folder when presented.
    function dialogHolder(kind, item) {
        pendingDialog.kind = kind
        pendingDialog.item = item
        return dialogComponent
    }

    QtObject {
        id: pendingDialog
        property string kind
        property var item
    }

    Component {
        id: dialogComponent
        FolderConfirmationDialog {
            viewModel: view.viewModel
            kind: pendingDialog.kind
            item: pendingDialog.item
        }
    }

    Component {
        id: uploadOverlay
        UploadProgressOverlayView {
            viewModel: view.viewModel
        }
    }

    Connections {
        target: view.viewModel
        function onIsUploadingChanged() {
            if (view.viewModel.isUploading) {
                view.presentUploadOverlay()
            } else {
                if (view.viewModel.overlay)
                    view.viewModel.overlay.dismiss()
                view.viewModel.refreshDriveStatus()
            }
        }
    }

    Item {
        id: panel
        anchors.fill: parent
        clip: true

        // The list area: one of the messages, or the folders.
        Text {
            anchors.fill: parent
            objectName: "emptyStateMessage"
            visible: view.message !== "" && !view.showsFoldersLeftBehind
            text: view.message
            font.pointSize: Theme.pt(20)
            color: Theme.placeholderText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            leftPadding: Theme.screenMargin
            rightPadding: Theme.screenMargin
        }

        Column {
            objectName: "foldersLeftBehindNotice"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * Theme.screenMargin, 560)
            spacing: 14
            visible: view.showsFoldersLeftBehind
            Text {
                width: parent.width
                text: view.viewModel.foldersLeftBehindText
                font.pointSize: Theme.pt(17)
                color: Theme.label
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                width: parent.width
                text: view.viewModel.foldersLeftBehind.join(", ")
                font.pointSize: Theme.pt(13)
                color: Theme.inactiveGray
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
            TarnwickButton {
                objectName: "addFoldersLeftBehind"
                anchors.horizontalCenter: parent.horizontalCenter
                text: view.viewModel.foldersLeftBehind.length === 1 ? "Add the Same Folder" : "Add the Same Folders"
                onClicked: view.viewModel.addFoldersLeftBehind()
            }
        }

        Flickable {
            id: list
            objectName: "folderList"
            // Below the header, clipped there: no folder scrolls under its title.
            anchors.fill: parent
            anchors.topMargin: header.height
            visible: view.message === ""
            contentHeight: rows.implicitHeight + 16 + 60 + 32
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            // A click outside the rows clears the selection.
            MouseArea {
                width: list.width
                height: Math.max(list.height, list.contentHeight)
                onClicked: view.viewModel.selectedItemID = ""
            }

            Column {
                id: rows
                y: 16
                width: list.width
                spacing: 4
                Repeater {
                    model: view.viewModel.backupItems
                    delegate: BackupFolderRow {
                        required property var modelData
                        width: rows.width
                        item: modelData
                        viewModel: view.viewModel
                        onDeleteRequested: view.viewModel.overlay.present(view.dialogHolder("delete", modelData))
                        onForceRemoveRequested: view.viewModel.overlay.present(
                            view.dialogHolder("forceRemove", modelData))
                    }
                }
            }
        }

        // Header.
        Item {
            id: header
            objectName: "screenHeader"
            z: 1
            width: parent.width
            height: headerRow.implicitHeight + 32
            FadeBackgroundLayer {
                anchors.fill: parent
                fadeStart: 0.65
            }
            RowLayout {
                id: headerRow
                x: Theme.screenMargin
                y: 16
                width: parent.width - 2 * Theme.screenMargin
                Column {
                    spacing: 6
                    Layout.fillWidth: true
                    Text {
                        objectName: "screenTitle"
                        text: "What to Back Up"
                        font.pointSize: Theme.pt(22)
                        font.bold: true
                        color: Theme.label
                    }
                    Text {
                        text: "Select the folders you want to keep safe."
                        font.pointSize: Theme.pt(13)
                        color: Theme.inactiveGray
                    }
                }
                ScheduleStatusBadge {
                    id: badge
                    isActive: view.viewModel.isScheduleActive
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.separator
            }
        }

        // Footer.
        Item {
            id: footer
            z: 1
            anchors.bottom: parent.bottom
            width: parent.width
            height: footerRow.implicitHeight + 24
            FadeBackgroundLayer {
                anchors.fill: parent
                fadeStart: 0.65
                rotation: 180
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.separator
            }
            RowLayout {
                id: footerRow
                x: Theme.screenMargin
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 2 * Theme.screenMargin
                spacing: 8
                readonly property bool connected: view.viewModel.isStorageConnected
                readonly property bool hasSelection: view.viewModel.selectedItemID !== ""
                readonly property bool backedUp: view.viewModel.isSelectedItemBackedUp
                readonly property bool checking: view.viewModel.isCheckingDriveStatus
                readonly property bool uploading: view.viewModel.isUploading

                IconTextButton {
                    visible: footerRow.connected
                    symbol: "plus.circle.fill"
                    text: "Add"
                    role: footerRow.uploading ? "disabled" : "secondary"
                    enabled: !footerRow.uploading
                    onClicked: view.viewModel.chooseFoldersToAdd()
                }
                IconTextButton {
                    id: removeButton
                    visible: footerRow.connected
                    busy: footerRow.checking
                    symbol: footerRow.backedUp ? "trash" : "minus.circle"
                    text: footerRow.checking ? "Checking..." : footerRow.backedUp ? "Delete Backup" : "Remove from List"
                    readonly property bool usable: footerRow.hasSelection && !footerRow.uploading && !footerRow.checking
                    role: !usable ? "disabled" : footerRow.backedUp ? "warning" : "secondary"
                    enabled: usable
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: footerRow.checking ? "Checking backup status..."
                        : !footerRow.hasSelection ? "Select a folder to remove" : "Remove folder from list"
                    onClicked: {
                        const backedUp = footerRow.backedUp
                        const items = view.viewModel.backupItems
                        const selected = items.find(entry => entry.id === view.viewModel.selectedItemID)
                        if (!selected)
                            return
                        if (backedUp)
                            view.viewModel.overlay.present(view.dialogHolder("remove", selected))
                        else
                            view.viewModel.removeSelectedFolder()
                    }
                }
                IconTextButton {
                    visible: footerRow.connected && footerRow.uploading
                    busy: true
                    text: "View upload progress"
                    readonly property bool shown: view.viewModel.overlay && view.viewModel.overlay.isPresented
                    role: shown ? "disabled" : "primary"
                    enabled: !shown
                    onClicked: view.presentUploadOverlay()
                }
                TarnwickButton {
                    visible: footerRow.connected && !footerRow.uploading
                    text: "Backup All"
                    readonly property bool usable: view.viewModel.backupItems.length > 0
                        && view.viewModel.isNetworkConnected
                    role: usable ? "primary" : "disabled"
                    enabled: usable
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Backup folders to cloud storage"
                    onClicked: {
                        view.viewModel.startBackup(false)
                        view.presentUploadOverlay()
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 2
                    Text {
                        id: lastBackup
                        Layout.alignment: Qt.AlignRight
                        text: "Last backup: " + view.viewModel.lastBackupText
                        font.pointSize: Theme.pt(11)
                        color: Theme.inactiveGray
                    }
                    // A newest run that failed files, which "Last backup" does not count; a click opens its detail.
                    AbstractButton {
                        id: lastBackupFailure
                        objectName: "lastBackupFailure"
                        Layout.alignment: Qt.AlignRight
                        visible: view.viewModel.lastBackupFailureText !== ""
                        implicitWidth: failureRow.implicitWidth
                        implicitHeight: failureRow.implicitHeight
                        Accessible.name: view.viewModel.lastBackupFailureText
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Show this backup in Activity"
                        onClicked: view.viewModel.showLastBackupFailure()
                        contentItem: Row {
                            id: failureRow
                            spacing: 4
                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "exclamationmark.triangle.fill"
                                size: 12
                                color: Theme.errorRed
                            }
                            Text {
                                text: view.viewModel.lastBackupFailureText + " — Details"
                                font.pointSize: Theme.pt(11)
                                font.underline: lastBackupFailure.hovered
                                color: Theme.errorRed
                            }
                        }
                    }
                }
            }
        }
    }
}
