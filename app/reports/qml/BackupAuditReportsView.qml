import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Reports
import Tarnwick.Shell

// "Backup Audit Reports": the stored audit reports, newest first, with the progress of one being made; each report
// exports as CSV or is deleted after a confirmation; the footer clears the whole history after another.
Item {
    id: view
    required property BackupAuditReportsViewModel viewModel
    required property ConnectionStatus connection
    implicitWidth: 800
    implicitHeight: 600

    readonly property bool isEmpty: viewModel.summaryCount === 0
    // "signedOut", "empty", "generating" or "list".
    readonly property string contentState: !connection.isStorageConnected ? "signedOut"
        : isEmpty && !viewModel.isGenerating ? "empty"
        : isEmpty ? "generating" : "list"

    function confirmDelete(reportID) {
        pendingPanel.kind = "delete"
        pendingPanel.reportID = reportID
        pendingPanel.message = viewModel.deleteMessage(reportID)
        viewModel.overlay.present(panelComponent)
    }

    function confirmClearHistory() {
        if (isEmpty)
            return
        pendingPanel.kind = "clear"
        pendingPanel.reportID = ""
        pendingPanel.message = "This will permanently remove all listed audit reports from Tarnwick. Report "
            + "generation can take several hours and this action cannot be undone."
        viewModel.overlay.present(panelComponent)
    }

    QtObject {
        id: pendingPanel
        property string kind
        property string reportID
        property string message
    }

    Component {
        id: panelComponent
        ConfirmationPanel {
            readonly property bool deletes: pendingPanel.kind === "delete"
            readonly property string reportID: pendingPanel.reportID
            title: deletes ? "Delete Audit Report" : "Clear Audit History"
            message: pendingPanel.message
            confirmText: deletes ? "Delete Report" : "Clear Audit History"
            onCancelled: Qt.callLater(() => view.viewModel.overlay.dismiss())
            onConfirmed: {
                Qt.callLater(() => view.viewModel.overlay.dismiss())
                if (deletes)
                    view.viewModel.deleteReport(reportID)
                else
                    Qt.callLater(() => view.viewModel.clearHistory())
            }
        }
    }

    Connections {
        target: view.viewModel
        property string lastFirstID: view.viewModel.firstSummaryID
        function onSummariesChanged() {
            const first = view.viewModel.firstSummaryID
            if (first !== lastFirstID && first !== "")
                scrollToTop.start()
            lastFirstID = first
        }
    }

    ReportScreenFrame {
        id: frame
        anchors.fill: parent
        title: "Backup Audit Reports"
        subtitle: "Export reports to CSV for review in LibreOffice Calc or Excel."
        message: view.contentState === "signedOut"
            ? "Please sign into your Storage Provider account in Settings > Storage Provider."
            : view.contentState === "empty" ? "No audit reports yet. Enable scheduling or generate a report now." : ""
        showsBarButtons: view.connection.isStorageConnected
        clearButtonText: "Clear Audit History"
        clearButtonRole: view.isEmpty ? "disabled" : "secondary"
        onMarkAllViewedClicked: view.viewModel.markAllViewed()
        onClearClicked: view.confirmClearHistory()

        // A report being made before the first one exists.
        Column {
            anchors.centerIn: parent
            visible: view.contentState === "generating"
            spacing: 16
            width: parent.width - 48
            Spinner {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 32
                color: Theme.placeholderText
            }
            Text {
                visible: view.viewModel.generationPhase !== ""
                width: parent.width
                text: view.viewModel.generationPhase
                font.pointSize: Theme.pt(20)
                color: Theme.placeholderText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
        }

        Flickable {
            id: list
            objectName: "auditList"
            // Below the header, clipped there: no row scrolls under its title.
            anchors.fill: parent
            anchors.topMargin: frame.headerHeight
            visible: view.contentState === "list"
            contentHeight: listColumn.implicitHeight + 100
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            NumberAnimation {
                id: scrollToTop
                target: list
                property: "contentY"
                to: 0
                duration: 250
                easing.type: Easing.InOutQuad
            }

            Column {
                id: listColumn
                width: list.width

                // The progress banner while a report is being made.
                Row {
                    visible: view.viewModel.isGenerating && view.viewModel.generationPhase !== ""
                    x: Theme.screenMargin + 8
                    topPadding: 12
                    bottomPadding: 8
                    spacing: 8
                    Spinner {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14
                        height: 14
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: view.viewModel.generationPhase
                        font.pointSize: Theme.pt(11)
                        color: Theme.secondaryLabel
                    }
                }
                Column {
                    x: Theme.screenMargin
                    topPadding: 16
                    width: parent.width - 2 * Theme.screenMargin
                    Repeater {
                        model: view.viewModel.summaries
                        delegate: AuditReportRow {
                            required property var modelData
                            width: parent.width
                            summary: modelData
                            isExporting: view.viewModel.exportingReportID === modelData.id
                            isDeleting: view.viewModel.deletingReportID === modelData.id
                            onExportRequested: view.viewModel.exportCSV(modelData.id)
                            onDeleteRequested: view.confirmDelete(modelData.id)
                        }
                    }
                }
            }
        }
    }
}
