import QtQuick
import QtQuick.Controls.Basic as Controls
import Tarnwick.Shell
import Tarnwick.Settings

// What happens to the backup in the cloud: encryption, a visible copy in Drive, the versions Drive keeps and the
// folder names the backup skips.
Column {
    id: section
    required property SettingsViewModel viewModel
    readonly property bool encryptionActive: viewModel.encryptionModel.isEncryptionOn
    readonly property bool connected: viewModel.isStorageConnected
    width: parent ? parent.width : 600
    spacing: 16

    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        title: "Private Encryption"
        description: "Secure your files with AES-256 before they leave this computer. This ensures only you can unlock your data."
        EncryptionSettingsView {
            objectName: "encryptionWizard"
            width: parent.width
            encryptionModel: section.viewModel.encryptionModel
        }
    }
    SettingRow {
        viewModel: section.viewModel
        present: !section.encryptionActive
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "google_drive"
        title: "Export to Drive"
        description: "Make a visible copy of your backups in your main Google Drive folder when encryption is disabled."
        caption: "Available when encryption is disabled"
        TarnwickButton {
            width: Math.max(180, implicitWidth)
            text: "Copy Backups to Main Drive"
            readonly property bool usable: section.connected && !section.encryptionActive
            role: usable ? "primary" : "disabled"
            enabled: usable
            onClicked: section.viewModel.copyBackupsToMainDrive()
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "google_drive"
        title: "File Versions"
        description: "Controls how many past versions of each file to keep on Google Drive. Older versions are removed automatically."
        caption: "Default: " + 3 + " Versions"
        ValueStepper {
            label: section.viewModel.stepperLabels.fileVersions
            labelWidth: 75
            trigger: section.viewModel.tempRevisionRetention
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.FileVersions, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        title: "Ignored Paths"
        description: "Enter folder names to ignore, one per line (case-insensitive). These directories will be skipped during backup to optimise storage."
        caption: "Examples: node_modules, .git, temp_builds"
        Column {
            width: Math.min(parent.width, 400)
            spacing: 8
            Controls.TextArea {
                id: editor
                width: parent.width
                height: 100
                padding: 4
                text: section.viewModel.localIgnoredPatterns
                font.family: "monospace"
                font.pointSize: Theme.pt(13)
                color: Theme.label
                wrapMode: TextEdit.NoWrap
                background: Rectangle {
                    radius: 6
                    color: Theme.windowBackground
                    border.width: 1
                    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.4)
                }
                onTextChanged: if (text !== section.viewModel.localIgnoredPatterns)
                    section.viewModel.localIgnoredPatterns = text
                Accessible.name: "Ignored folder names"
            }
            Item {
                width: parent.width
                height: patternsReminder.implicitHeight
                SaveReminderView {
                    id: patternsReminder
                    anchors.right: parent.right
                    trigger: section.viewModel.localIgnoredPatterns
                }
            }
        }
    }
}
