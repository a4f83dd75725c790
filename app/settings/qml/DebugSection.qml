import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// Troubleshooting: the log files in the file manager, and the advanced overrides behind the owner's confirmation.
Column {
    id: section
    required property SettingsViewModel viewModel
    width: parent ? parent.width : 600
    spacing: 16

    SettingRow {
        viewModel: section.viewModel
        title: "Logs & Diagnostics"
        description: "Tools for troubleshooting issues."
        Row {
            spacing: 8
            TarnwickButton {
                text: "Show log files"
                role: "secondary"
                onClicked: section.viewModel.showLogFiles()
            }
        }
    }
    SettingRow {
        viewModel: section.viewModel
        title: "God Mode"
        description: "Enable Advanced Overrides. Allows manual removal of items without cloud verification. Requires authentication."
        caption: "Use with caution"
        TarnwickToggle {
            id: godMode
            checked: section.viewModel.godModeEnabled
            Accessible.name: "Enable God Mode"
            onToggled: checked => {
                section.viewModel.requestGodMode(checked)
                godMode.checked = Qt.binding(() => section.viewModel.godModeEnabled)
            }
        }
    }
}
