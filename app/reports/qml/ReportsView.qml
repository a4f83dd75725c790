import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Reports
import Tarnwick.Shell

// "Backup Activity": every backup, restore, export and remote deletion, newest first, with its outcome; a click
// opens the detail. The header marks all viewed, the footer clears the history at once.
Item {
    id: view
    required property ReportsViewModel viewModel
    required property ConnectionStatus connection
    implicitWidth: 800
    implicitHeight: 600

    readonly property string message: !connection.isStorageConnected
        ? "Please sign into your Storage Provider account in Settings > Storage Provider."
        : viewModel.reportCount === 0 ? "No backup activity available, try making a backup." : ""

    function openDetail(reportID) {
        pendingDetail.reportID = reportID
        viewModel.overlay.present(detailComponent)
    }

    QtObject {
        id: pendingDetail
        property string reportID
    }

    Component {
        id: detailComponent
        ReportDetailView {
            viewModel: view.viewModel
            reportID: pendingDetail.reportID
        }
    }

    // The backup screen's footer and the tray ask for one run's detail.
    Connections {
        target: view.viewModel
        function onDetailRequested(reportID) { view.openDetail(reportID) }
    }

    // A new report at the top brings the list back to it; an emptied list does not move.
    Connections {
        target: view.viewModel
        property string lastFirstID: view.viewModel.firstReportID
        function onReportsChanged() {
            const first = view.viewModel.firstReportID
            if (first !== lastFirstID && first !== "")
                scrollToTop.start()
            lastFirstID = first
        }
    }

    ReportScreenFrame {
        id: frame
        anchors.fill: parent
        title: "Backup Activity"
        subtitle: "Review recent activity to confirm your files are safe and check for any issues."
        message: view.message
        showsBarButtons: view.connection.isStorageConnected
        clearButtonText: "Clear backup activity"
        onMarkAllViewedClicked: view.viewModel.markAllViewed()
        onClearClicked: view.viewModel.clearActivity()

        Flickable {
            id: list
            objectName: "activityList"
            // Below the header, clipped there: no row scrolls under its title.
            anchors.fill: parent
            anchors.topMargin: frame.headerHeight
            contentHeight: rows.implicitHeight + 16 + 60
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
                id: rows
                x: Theme.screenMargin
                y: 16
                width: list.width - 2 * Theme.screenMargin
                Repeater {
                    model: view.viewModel.rows
                    delegate: ReportRow {
                        required property var modelData
                        width: rows.width
                        report: modelData
                        onOpenRequested: view.openDetail(modelData.id)
                        onLinkActivated: view.viewModel.openExportLink(modelData.id)
                    }
                }
            }
        }
    }
}
