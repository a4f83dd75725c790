import QtQuick
import QtQuick.Window
import Tarnwick.Shell

Window {
    id: window
    required property AboutViewModel viewModel
    title: ""
    width: view.implicitWidth
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.windowBackground

    AboutView {
        id: view
        viewModel: window.viewModel
    }
}
