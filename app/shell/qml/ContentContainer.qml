import QtQuick
import Tarnwick.Shell

// The screens of the tabs. Five are built once and kept alive, only the selected one visible and taking input; the
// settings screen is built only while its tab is selected. A screen whose issue has not landed shows a
// placeholder page: set the matching component property to the real screen.
Item {
    id: screens
    required property MainWindowViewModel viewModel
    // The backup screen when the program carries its module (tests of the shell alone do not).
    property Component backupScreen: Qt.createComponent("qrc:/qt/qml/Tarnwick/Backup/BackupScreen.qml",
        Component.PreferSynchronous).status === Component.Ready
        ? Qt.createComponent("qrc:/qt/qml/Tarnwick/Backup/BackupScreen.qml") : placeholder
    property Component reportsScreen: placeholder
    property Component auditReportsScreen: placeholder
    property Component schedulerScreen: placeholder
    // The restore screen when the program carries its module (tests of the shell alone do not).
    property Component restoreScreen: Qt.createComponent("qrc:/qt/qml/Tarnwick/Restore/RestoreScreen.qml",
        Component.PreferSynchronous).status === Component.Ready
        ? Qt.createComponent("qrc:/qt/qml/Tarnwick/Restore/RestoreScreen.qml") : placeholder
    // The settings screen when the program carries its module (tests of the shell alone do not).
    property Component settingsScreen: Qt.createComponent("qrc:/qt/qml/Tarnwick/Settings/SettingsScreen.qml",
        Component.PreferSynchronous).status === Component.Ready
        ? Qt.createComponent("qrc:/qt/qml/Tarnwick/Settings/SettingsScreen.qml") : placeholder
    // Where the screens start, clear of the floating sidebar.
    readonly property real sidebarClearance: 150 + 6

    Component {
        id: placeholder
        PlaceholderPage {}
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
        onLoaded: if (item && item.hasOwnProperty("title")) item.title = title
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
