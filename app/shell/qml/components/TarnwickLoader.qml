import QtQuick
import Tarnwick.Shell
import QtQuick.Controls.Basic

// A large spinner with a faint caption, for screens that are still loading.
Item {
    id: loader
    property string loaderText
    implicitHeight: column.implicitHeight + 120
    implicitWidth: column.implicitWidth

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 12
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: loader.visible
            width: 32
            height: 32
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: loader.loaderText
            color: Theme.secondaryLabel
            opacity: 0.3
            font.pointSize: Theme.pt(12)
        }
    }
}
