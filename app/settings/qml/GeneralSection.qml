import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// How the application looks: the theme and the tray icon (both at once) and the date format (on Save).
Column {
    id: section
    required property SettingsViewModel viewModel
    width: parent ? parent.width : 600
    spacing: 16

    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.viewModel.isStorageConnected
        title: "Theme"
        description: "Choose the appearance for the app."
        caption: "Default: System Controlled"
        SettingsThemePicker {
            width: parent.width
            viewModel: section.viewModel
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.viewModel.isStorageConnected
        title: "Status Bar"
        description: "Show Tarnwick in the tray."
        caption: "Default: Enabled"
        TarnwickToggle {
            id: trayToggle
            checked: section.viewModel.statusBarIconEnabled
            Accessible.name: "Enabled"
            onToggled: checked => {
                section.viewModel.setStatusBarIconEnabled(checked)
                trayToggle.checked = Qt.binding(() => section.viewModel.statusBarIconEnabled)
            }
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.viewModel.isStorageConnected
        title: "Date Format"
        description: "Choose how dates appear in your activity logs."
        caption: "Default: " + (section.viewModel.formatOptions.find(option => option.tag === "YMD") || { label: "YMD" }).label
        Row {
            width: parent.width
            spacing: 12
            Column {
                spacing: 6
                Repeater {
                    model: section.viewModel.formatOptions
                    OptionLine {
                        required property var modelData
                        label: modelData.label
                        accessibleLabel: "Date format " + modelData.label
                        isSelected: section.viewModel.selectedFormat === modelData.tag
                        onChosen: section.viewModel.selectedFormat = modelData.tag
                    }
                }
            }
            SaveReminderView {
                anchors.bottom: parent.bottom
                rightPadding: 120
                trigger: section.viewModel.selectedFormat
            }
        }
    }
}
