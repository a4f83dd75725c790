import QtQuick
import Tarnwick.Shell
import Tarnwick.Restore

// The God Mode confirmation before a remote folder is erased: a three-second hold on "Delete".
Item {
    id: confirmation
    property string displayName: ""
    signal cancelled()
    signal confirmed()

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 40

    TarnwickPopupBackground { anchors.fill: parent }
    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14
        TarnwickText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Permanent Delete\n" + confirmation.displayName + "?"
            font.pointSize: Theme.pt(14)
            font.weight: Font.DemiBold
            color: Theme.systemRed
        }
        TarnwickText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "This will immediately and permanently erase this folder from Google Drive. This action is destructive and cannot be undone."
            font.pointSize: Theme.pt(12)
            color: Theme.secondaryLabel
        }
        Item {
            width: parent.width
            height: holdButton.implicitHeight
            TarnwickButton {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                role: "secondary"
                text: "Cancel"
                onClicked: confirmation.cancelled()
            }
            HoldToConfirmButton {
                id: holdButton
                anchors.right: parent.right
                text: "Delete"
                role: "warning"
                duration: 3
                onConfirmed: confirmation.confirmed()
            }
        }
    }
}
