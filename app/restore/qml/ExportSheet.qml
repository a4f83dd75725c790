import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Restore

// Asks for the name under which a backup folder is copied into My Drive. An empty field exports under the default
// name; the name is passed on as typed.
Item {
    id: sheet
    property CloudNode node: null
    property string defaultFileName: ""
    property bool stripEncSuffix: false
    property string fileName: ""
    signal cancelled()
    signal exportConfirmed(string name)

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 40

    TarnwickPopupBackground { anchors.fill: parent }
    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14
        TarnwickText {
            width: parent.width
            text: "Export " + RestoreFormat.displayName(sheet.node ? sheet.node.name : "", sheet.stripEncSuffix)
                + " to My Drive"
            elide: Text.ElideMiddle
            font.pointSize: Theme.pt(14)
            font.weight: Font.DemiBold
            color: Theme.label
        }
        TextField {
            id: nameField
            width: parent.width
            placeholderText: "File name"
            Accessible.name: placeholderText
            text: sheet.fileName
            onTextEdited: sheet.fileName = text
            Component.onCompleted: {
                if (sheet.fileName.length === 0)
                    sheet.fileName = sheet.defaultFileName
                forceActiveFocus()
            }
        }
        Item {
            width: parent.width
            height: cancelButton.implicitHeight
            TarnwickButton {
                id: cancelButton
                anchors.left: parent.left
                role: "secondary"
                text: "Cancel"
                onClicked: sheet.cancelled()
            }
            TarnwickButton {
                anchors.right: parent.right
                role: "primary"
                text: "Export"
                onClicked: sheet.exportConfirmed(sheet.fileName.length > 0 ? sheet.fileName : sheet.defaultFileName)
            }
        }
    }
}
