import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// The owner's confirmation inside the window, where the system cannot ask for a password: nothing happens until
// the button has been held down until its bar filled.
Item {
    id: dialog
    required property InAppConfirmation confirmation
    visible: confirmation.isPresented
    z: 20

    SettingsDialogCard {
        anchors.fill: parent
        cardWidth: 400
        Column {
            width: parent.width
            spacing: 12
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "lock.fill"
                size: 26
                color: Theme.label
            }
            TarnwickText {
                width: parent.width
                text: "Confirm it is you"
                font.pointSize: Theme.pt(15)
                font.weight: Font.DemiBold
                color: Theme.label
                horizontalAlignment: Text.AlignHCenter
            }
            TarnwickText {
                width: parent.width
                text: "Tarnwick could not ask this computer for your password. To " + dialog.confirmation.reason
                    + ", hold the button until its bar fills."
                font.pointSize: Theme.pt(12)
                color: Theme.secondaryLabel
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                TarnwickButton {
                    text: "Cancel"
                    role: "secondary"
                    onClicked: dialog.confirmation.cancel()
                }
                HoldToConfirmButton {
                    text: "Hold to Confirm"
                    role: "warning"
                    duration: 1.5
                    onConfirmed: dialog.confirmation.confirm()
                }
            }
        }
    }
}
