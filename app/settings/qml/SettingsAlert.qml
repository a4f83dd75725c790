import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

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

    SettingsDialogCard {
        anchors.fill: parent
        Column {
            width: parent.width
            spacing: 12
            TarnwickText {
                width: parent.width
                text: alert.title
                font.pointSize: Theme.pt(15)
                font.weight: Font.DemiBold
                color: Theme.label
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            TarnwickText {
                width: parent.width
                text: alert.message
                font.pointSize: Theme.pt(12)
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
