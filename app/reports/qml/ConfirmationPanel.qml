import QtQuick
import QtQuick.Layouts
import Tarnwick.Shell

// The panel that asks before something is removed for good: a title, a message, "Cancel" and the confirming button.
Item {
    id: panel
    property string title
    property string message
    property string confirmText
    signal cancelled()
    signal confirmed()

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 48

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.faded(Theme.windowBackground, 0.92)
        border.width: 1
        border.color: Theme.faded(Theme.separator, 0.06)
    }
    ColumnLayout {
        id: column
        x: 20
        y: 24
        width: parent.width - 40
        spacing: 16
        TarnwickText {
            Layout.alignment: Qt.AlignHCenter
            text: panel.title
            font.pointSize: Theme.pt(15)
            font.bold: true
            color: Theme.label
        }
        TarnwickText {
            Layout.fillWidth: true
            text: panel.message
            font.pointSize: Theme.pt(12)
            color: Theme.secondaryLabel
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            spacing: 10
            TarnwickButton {
                text: "Cancel"
                role: "secondary"
                onClicked: panel.cancelled()
            }
            TarnwickButton {
                text: panel.confirmText
                role: "warning"
                onClicked: panel.confirmed()
            }
        }
    }
}
