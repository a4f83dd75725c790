import QtQuick
import QtQuick.Controls.Basic as Controls
import Tarnwick.Shell
import Tarnwick.Settings

// The connected account with a way to disconnect it, or the choice of a provider to connect.
Column {
    id: section
    required property SettingsViewModel viewModel
    readonly property bool connectedForm: viewModel.isStorageConnected && viewModel.connectedProviderID !== ""
    readonly property var names: ({ "google_drive": "Google Drive", "dropbox": "Dropbox", "box": "Box" })
    width: parent ? parent.width : 600

    SettingRow {
        viewModel: section.viewModel
        present: section.connectedForm
        hideIfNotSignedIn: true
        title: "Current Provider"
        description: "Your active storage provider for backups."
        Column {
            width: parent.width
            spacing: 12
            Row {
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "checkmark.circle.fill"
                    size: 16
                    color: Theme.successGreen
                }
                TarnwickText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: section.names[section.viewModel.connectedProviderID] || ""
                    font.pointSize: Theme.pt(13)
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
            }
            TarnwickText {
                visible: section.viewModel.connectedAccountEmail !== ""
                text: section.viewModel.connectedAccountEmail
                font.pointSize: Theme.pt(13)
                color: Theme.secondaryLabel
            }
            TarnwickText {
                width: parent.width
                topPadding: 4
                text: "To switch providers, disconnect and choose another. This only removes Tarnwick's access on this computer—your files in the cloud remain unchanged."
                font.pointSize: Theme.pt(13)
                color: Theme.secondaryLabel
                wrapMode: Text.WordWrap
            }
            Item {
                width: 1
                height: 8
            }
            TarnwickButton {
                text: "Disconnect Provider"
                role: "outline"
                onClicked: section.viewModel.disconnect()
            }
        }
    }

    SettingRow {
        viewModel: section.viewModel
        present: !section.connectedForm
        title: "Storage Provider"
        description: "Select which cloud service Tarnwick uses for your backups."
        Column {
            width: parent.width
            spacing: 12
            FixedWidthMenuPicker {
                fixedWidth: 200
                options: section.viewModel.providerOptions
                selection: section.viewModel.selectedProviderForConnection
                onPicked: tag => section.viewModel.selectedProviderForConnection = tag
                Accessible.name: "Provider"
            }
            Column {
                topPadding: 8
                spacing: 4
                Row {
                    spacing: 8
                    TarnwickButton {
                        text: "Connect"
                        role: section.viewModel.isConnecting ? "disabled" : "primary"
                        enabled: !section.viewModel.isConnecting
                        onClicked: section.viewModel.connectProvider()
                    }
                    TarnwickButton {
                        visible: !section.viewModel.isConnecting && section.viewModel.hasSetupGuide
                        text: "Open setup guide"
                        role: "secondary"
                        onClicked: section.viewModel.openSetupGuide()
                    }
                    Spinner {
                        visible: section.viewModel.isConnecting
                        running: visible
                        width: 18
                        height: 18
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    TarnwickButton {
                        visible: section.viewModel.isConnecting
                        text: "Cancel"
                        role: "secondary"
                        onClicked: section.viewModel.cancelConnect()
                    }
                }
                TarnwickText {
                    visible: section.viewModel.connectErrorMessage !== ""
                    text: section.viewModel.connectErrorMessage
                    font.pointSize: Theme.pt(11)
                    color: Theme.systemRed
                }
            }
        }
    }
}
