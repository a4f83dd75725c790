import QtQuick
import Tarnwick.Shell

// The window's keyboard shortcuts, as the application menu lists them; a click anywhere closes the list.
Rectangle {
    id: view
    required property MainWindowViewModel viewModel
    implicitWidth: 420
    implicitHeight: column.implicitHeight + 40
    width: implicitWidth
    height: implicitHeight
    radius: 12
    color: Theme.isDark ? Qt.rgba(0.17, 0.17, 0.18, 1) : Theme.controlBackground
    border.width: 1
    border.color: Theme.separator

    MouseArea {
        anchors.fill: parent
        onClicked: view.viewModel.overlay.dismiss()
    }

    Column {
        id: column
        x: 20
        y: 20
        width: view.width - 40
        spacing: 10
        TarnwickText {
            text: "Keyboard Shortcuts"
            font.pointSize: Theme.pt(17)
            font.bold: true
            color: Theme.label
        }
        Repeater {
            model: view.viewModel.keyboardShortcuts
            delegate: Item {
                required property var modelData
                width: column.width
                height: 26
                TarnwickText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: parent.modelData.title
                    font.pointSize: Theme.pt(13)
                    color: Theme.label
                }
                Rectangle {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: keys.implicitWidth + 14
                    height: 22
                    radius: 5
                    color: Theme.faded(Theme.label, 0.07)
                    border.width: 1
                    border.color: Theme.separator
                    TarnwickText {
                        id: keys
                        anchors.centerIn: parent
                        text: parent.parent.modelData.keys
                        font.pointSize: Theme.pt(12)
                        color: Theme.secondaryLabel
                    }
                }
            }
        }
    }
}
