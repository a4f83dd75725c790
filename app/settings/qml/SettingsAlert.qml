import QtQuick
import Tarnwick.Shell

// A modal question over the window: a title, a message and two buttons. Closing it by either button clears the
// flag that showed it.
Item {
    id: alert
    property string title
    property string message
    property string cancelText: "Cancel"
    property string actionText
    property string actionRole: "primary"
    signal cancelled()
    signal accepted()
    visible: false
    z: 10

    // Swallows clicks on the window behind.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
    }
    Item {
        anchors.centerIn: parent
        width: 420
        height: column.implicitHeight + 40
        TarnwickPopupBackground { anchors.fill: parent }
        Column {
            id: column
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12
            Text {
                width: parent.width
                text: alert.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.label
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            Text {
                width: parent.width
                text: alert.message
                font.pixelSize: 12
                color: Theme.secondaryLabel
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                TarnwickButton {
                    text: alert.cancelText
                    role: "secondary"
                    onClicked: alert.cancelled()
                }
                TarnwickButton {
                    text: alert.actionText
                    role: alert.actionRole
                    onClicked: alert.accepted()
                }
            }
        }
    }
}
