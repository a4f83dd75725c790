import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Restore

// What can be done with the selected node: restore a folder, pick a revision of a file and restore it, and in God
// Mode erase a folder after a hold-to-confirm.
Item {
    id: pane
    required property RestoreViewModel viewModel
    property CloudNode selectedNode: null
    signal restoreFolderRequested(CloudNode node)
    signal restoreRevisionRequested(CloudNode node)
    signal forceDeleteRequested(CloudNode node)

    readonly property bool busy: viewModel.overlay.isPresented || viewModel.isRestoring
    readonly property string shownName: selectedNode
        ? RestoreFormat.displayName(selectedNode.name, viewModel.stripEncSuffix) : ""
    implicitWidth: 360
    implicitHeight: 420

    Component {
        id: deleteConfirmation
        ForceDeleteConfirmation {
            readonly property CloudNode target: pane.deleteTarget
            displayName: RestoreFormat.displayName(target ? target.name : "", pane.viewModel.stripEncSuffix)
            onCancelled: pane.viewModel.overlay.dismiss()
            onConfirmed: {
                pane.forceDeleteRequested(target)
                Qt.callLater(() => pane.viewModel.overlay.dismiss())
            }
        }
    }
    property CloudNode deleteTarget: null

    TarnwickText {
        visible: !pane.selectedNode
        anchors.centerIn: parent
        text: "Select a file or folder to see actions"
        font.pointSize: Theme.pt(13)
        color: Theme.secondaryLabel
    }

    Column {
        visible: pane.selectedNode !== null && pane.selectedNode.isFolder
        anchors.fill: parent
        anchors.margins: 8
        spacing: 10
        TarnwickText {
            width: parent.width
            text: "Folder: " + pane.shownName
            elide: Text.ElideMiddle
            font.pointSize: Theme.pt(14)
            font.weight: Font.DemiBold
            color: Theme.accentBlue
        }
        TarnwickText {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "No version history for folders. Click Restore to download the folder."
            font.pointSize: Theme.pt(11)
            color: Theme.secondaryLabel
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            TarnwickButton {
                visible: pane.viewModel.godModeEnabled
                role: "warning"
                text: Icons.glyph("trash.fill") + " Delete"
                ToolTip.visible: hovered
                ToolTip.text: "Delete permanently from Drive"
                onClicked: {
                    pane.deleteTarget = pane.selectedNode
                    pane.viewModel.overlay.present(deleteConfirmation)
                }
            }
            TarnwickButton {
                role: pane.busy ? "disabled" : "primary"
                enabled: !pane.busy
                text: "Restore Folder"
                onClicked: pane.restoreFolderRequested(pane.selectedNode)
            }
        }
    }

    Item {
        visible: pane.selectedNode !== null && !pane.selectedNode.isFolder
        anchors.fill: parent
        anchors.margins: 8
        TarnwickText {
            id: fileTitle
            width: parent.width
            text: "File: " + pane.shownName
            elide: Text.ElideMiddle
            font.pointSize: Theme.pt(14)
            font.weight: Font.DemiBold
            color: Theme.accentBlue
        }
        Item {
            id: history
            anchors.top: fileTitle.bottom
            anchors.topMargin: 10
            anchors.bottom: restoreRevisionButton.top
            anchors.bottomMargin: 10
            width: parent.width
            TarnwickLoader {
                z: 1
                anchors.centerIn: parent
                loaderText: "Loading history"
                visible: opacity > 0
                opacity: pane.viewModel.isLoadingRevisions ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
            }
            TimelineView {
                anchors.fill: parent
                visible: !pane.viewModel.isLoadingRevisions && pane.viewModel.revisions.length > 0
                viewModel: pane.viewModel
                fileDisplayName: pane.shownName
            }
            TarnwickText {
                anchors.centerIn: parent
                visible: !pane.viewModel.isLoadingRevisions && pane.viewModel.revisions.length === 0
                text: "No version history available."
                font.pointSize: Theme.pt(13)
                color: Theme.secondaryLabel
            }
        }
        TarnwickButton {
            id: restoreRevisionButton
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            role: enabled ? "primary" : "disabled"
            enabled: pane.viewModel.selectedRevisionId.length > 0 && !pane.viewModel.isRestoring
            text: "Restore Selected Revision"
            onClicked: pane.restoreRevisionRequested(pane.selectedNode)
        }
    }
}
