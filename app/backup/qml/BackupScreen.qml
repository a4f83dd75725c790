import QtQuick
import Tarnwick.Backup

// The backup tab as the main window builds it: the screen over a view model of its own, kept for the screen's life.
Item {
    id: screen
    property string title: "Backup"

    BackupViewModel {
        id: model
    }

    BackupView {
        anchors.fill: parent
        viewModel: model
    }

    // Each time the tab comes on screen: drivers, connection, folders and their status.
    onVisibleChanged: if (visible) model.screenShown()
    Component.onCompleted: if (visible) model.screenShown()
}
