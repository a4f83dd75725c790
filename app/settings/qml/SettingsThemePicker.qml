import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// The theme choice: one line per theme, applied at once without waiting for Save.
Column {
    id: picker
    required property SettingsViewModel viewModel
    spacing: 6
    Repeater {
        model: [{ theme: "system", label: "System Controlled" }, { theme: "light", label: "Light" },
            { theme: "dark", label: "Dark" }]
        OptionLine {
            required property var modelData
            width: picker.width
            label: modelData.label
            accessibleLabel: "Theme " + modelData.label
            isSelected: picker.viewModel.selectedTheme === modelData.theme
            onChosen: picker.viewModel.selectTheme(modelData.theme)
        }
    }
}
