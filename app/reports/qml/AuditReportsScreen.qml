import QtQuick
import Tarnwick.Reports
import Tarnwick.Shell

// The audit tab as the main window builds it: the screen over a view model of its own, kept for the window's life.
Item {
    id: screen
    property string title: "Audit"

    BackupAuditReportsViewModel {
        id: model
    }
    ConnectionStatus {
        id: screenConnection
    }
    BackupAuditReportsView {
        anchors.fill: parent
        viewModel: model
        connection: screenConnection
    }
}
