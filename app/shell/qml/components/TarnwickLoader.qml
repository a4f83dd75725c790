import QtQuick
import Tarnwick.Shell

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
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            running: loader.visible
            width: 32
            height: 32
            color: Theme.secondaryLabel
        }
        TarnwickText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: loader.loaderText
            color: Theme.placeholderText
            font.pointSize: Theme.pt(12)
        }
    }
}
