import QtQuick
import Tarnwick.Shell

// The screens of the tabs. Five are built once and kept alive, only the selected one visible and taking input; the
// settings screen is built only while its tab is selected. A screen whose module the program does not carry (tests
// of the shell alone) shows a placeholder page. A screen with a "schedulerViewModel" property gets the process's
// one schedule model.
Item {
    id: screens
    required property MainWindowViewModel viewModel
    property Component backupScreen: screenOrPlaceholder("qrc:/qt/qml/Tarnwick/Backup/BackupScreen.qml")
    property Component reportsScreen: screenOrPlaceholder("qrc:/qt/qml/Tarnwick/Reports/ReportsScreen.qml")
    property Component auditReportsScreen: screenOrPlaceholder("qrc:/qt/qml/Tarnwick/Reports/AuditReportsScreen.qml")
    property Component schedulerScreen: screenOrPlaceholder("qrc:/qt/qml/Tarnwick/Schedule/SchedulerScreen.qml")
    property Component restoreScreen: screenOrPlaceholder("qrc:/qt/qml/Tarnwick/Restore/RestoreScreen.qml")
    property Component settingsScreen: screenOrPlaceholder("qrc:/qt/qml/Tarnwick/Settings/SettingsScreen.qml")
    // Where the screens start, clear of the floating sidebar.
    readonly property real sidebarClearance: 150 + 6

    Component {
        id: placeholder
        PlaceholderPage {}
    }

    function screenOrPlaceholder(url) {
        const component = Qt.createComponent(url, Component.PreferSynchronous)
        return component.status === Component.Ready ? component : placeholder
    }

    component ScreenSlot: Loader {
        required property int tab
        required property string title
        readonly property bool selected: screens.viewModel.selection === tab
        x: screens.sidebarClearance
        width: screens.width - screens.sidebarClearance
        height: screens.height
        opacity: selected ? 1 : 0
        enabled: selected
        visible: opacity > 0
        z: selected ? 1 : 0
        Accessible.ignored: !selected
        onLoaded: {
            if (!item)
                return
            if (item.hasOwnProperty("title"))
                item.title = title
            if (item.hasOwnProperty("schedulerViewModel"))
                item.schedulerViewModel = Qt.binding(() => screens.viewModel.scheduler)
        }
    }

    ScreenSlot {
        tab: NavSelection.Backup
        title: "Backup"
        sourceComponent: screens.backupScreen
        onSelectedChanged: if (selected && status === Loader.Ready) screens.viewModel.backupScreenShown()
        onLoaded: if (selected) screens.viewModel.backupScreenShown()
    }
    ScreenSlot { tab: NavSelection.Reports; title: "Activity"; sourceComponent: screens.reportsScreen }
    ScreenSlot { tab: NavSelection.AuditReports; title: "Audit"; sourceComponent: screens.auditReportsScreen }
    ScreenSlot { tab: NavSelection.Scheduler; title: "Scheduler"; sourceComponent: screens.schedulerScreen }
    ScreenSlot { tab: NavSelection.Restore; title: "Restore"; sourceComponent: screens.restoreScreen }
    ScreenSlot {
        tab: NavSelection.Settings
        title: "Settings"
        active: selected
        sourceComponent: screens.settingsScreen
    }
}
