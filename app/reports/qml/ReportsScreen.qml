import QtQuick
import Tarnwick.Reports
import Tarnwick.Shell

// The activity tab as the main window builds it: the screen over a view model of its own, kept for the window's life.
Item {
    id: screen
    property string title: "Activity"

    ReportsViewModel {
        id: model
    }
    ConnectionStatus {
        id: screenConnection
    }
    ReportsView {
        anchors.fill: parent
        viewModel: model
        connection: screenConnection
    }
}
