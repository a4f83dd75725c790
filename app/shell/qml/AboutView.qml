import QtQuick
import Tarnwick.Shell

// The application icon beside the wordmark, version, copyright, two documents on the web site and the update
// check.
Item {
    id: about
    required property AboutViewModel viewModel
    implicitWidth: 512
    implicitHeight: Math.max(icon.height, column.implicitHeight + 10) + 60

    Rectangle {
        id: icon
        x: 30
        y: 30
        width: 128
        height: 128
        radius: 28
        color: Theme.accentBlue
        SymbolIcon {
            anchors.centerIn: parent
            name: "AppIcon"
            size: 88
            color: "white"
        }
        Component.onCompleted: about.viewModel.iconAppeared()
    }

    Column {
        id: column
        x: icon.x + icon.width + 20
        y: 40
        width: about.width - x - 30
        spacing: 8

        // The product wordmark.
        Item {
            width: 136
            height: 34
            TarnwickText {
                anchors.bottom: parent.bottom
                text: "Tarnwick"
                color: Theme.label
                font.pointSize: Theme.pt(28)
                font.bold: true
            }
        }
        TextEdit {
            text: about.viewModel.versionLine
            readOnly: true
            selectByMouse: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: Theme.secondaryLabel
            font.pointSize: Theme.pt(13)
        }
        Item { width: 1; height: 4 }
        TarnwickText {
            width: parent.width
            text: about.viewModel.copyright
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondaryLabel
            font.pointSize: Theme.pt(11)
        }
        Item { width: 1; height: 12 }
        Column {
            spacing: 16
            Row {
                spacing: 14
                TarnwickButton {
                    text: "Acknowledgements"
                    role: "secondary"
                    onClicked: about.viewModel.openAcknowledgements()
                }
                TarnwickButton {
                    text: "License Agreement"
                    role: "secondary"
                    onClicked: about.viewModel.openLicenseAgreement()
                }
            }
            TarnwickButton {
                text: "Check for Updates"
                role: "primary"
                onClicked: about.viewModel.checkForUpdates()
            }
            TarnwickText {
                visible: text.length > 0
                width: column.width
                text: about.viewModel.updateMessage
                wrapMode: Text.Wrap
                color: Theme.secondaryLabel
                font.pointSize: Theme.pt(11)
            }
        }
    }
}
