import QtQuick
import Tarnwick.Restore

// The restore tab as the main window builds it: the screen over a view model of its own, kept for the screen's life.
Item {
    id: screen
    property string title: "Restore"

    RestoreViewModel {
        id: model
    }

    RestoreView {
        anchors.fill: parent
        viewModel: model
    }
}
