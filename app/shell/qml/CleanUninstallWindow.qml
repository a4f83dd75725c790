import QtQuick
import QtQuick.Window
import Tarnwick.Shell

Window {
    id: window
    required property CleanUninstallViewModel viewModel
    title: "Clean Uninstall Tarnwick"
    width: 520
    height: 600
    minimumWidth: 520
    minimumHeight: 560
    color: Theme.windowBackground

    CleanUninstallView {
        anchors.fill: parent
        viewModel: window.viewModel
    }
}
