import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell

// The column over the leading edge of the main window: the application menu, one icon button per tab, and the
// product logo linking to the maker's web site.
Item {
    id: sidebar
    required property MainWindowViewModel viewModel
    property bool isHovering: false
    signal keyboardShortcutsRequested()

    function openApplicationMenu() {
        appMenu.open()
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.topMargin: 8
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.bottomMargin: 24
        spacing: 24

        AppMenuButton {
            id: appMenu
            x: 6
            viewModel: sidebar.viewModel
            onKeyboardShortcutsRequested: sidebar.keyboardShortcutsRequested()
        }
        NavIconButton {
            width: parent.width
            systemName: "externaldrive.fill"
            label: "Backup"
            isSelected: sidebar.viewModel.selection === NavSelection.Backup
            onClicked: sidebar.viewModel.selection = NavSelection.Backup
        }
        NavIconButton {
            width: parent.width
            systemName: "doc.plaintext"
            label: "Activity"
            isSelected: sidebar.viewModel.selection === NavSelection.Reports
            onClicked: sidebar.viewModel.selection = NavSelection.Reports
            badge: Component {
                ReportsBadgeView {
                    model: sidebar.viewModel.activityBadge
                }
            }
        }
        NavIconButton {
            width: parent.width
            visible: sidebar.viewModel.showsAuditNav
            systemName: "checklist.checked"
            label: "Audit"
            isSelected: sidebar.viewModel.selection === NavSelection.AuditReports
            onClicked: sidebar.viewModel.selection = NavSelection.AuditReports
        }
        NavIconButton {
            width: parent.width
            systemName: "calendar"
            label: "Scheduler"
            isSelected: sidebar.viewModel.selection === NavSelection.Scheduler
            onClicked: sidebar.viewModel.selection = NavSelection.Scheduler
        }
        NavIconButton {
            width: parent.width
            systemName: "arrow.uturn.backward"
            label: "Restore"
            isSelected: sidebar.viewModel.selection === NavSelection.Restore
            onClicked: sidebar.viewModel.selection = NavSelection.Restore
        }
        NavIconButton {
            width: parent.width
            systemName: "gearshape"
            label: "Settings"
            isSelected: sidebar.viewModel.selection === NavSelection.Settings
            onClicked: sidebar.viewModel.selection = NavSelection.Settings
        }
    }

    // The logo: the product's mark and name, a link to the maker's web site.
    AppButton {
        id: logo
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.horizontalCenterOffset: -6
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: 90
        height: 45
        onClicked: sidebar.viewModel.openWebsite()
        Accessible.role: Accessible.Link
        Accessible.name: "Tarnwick website"
        onHoveredChanged: sidebar.isHovering = hovered
        ToolTip.visible: hovered
        ToolTip.text: "Visit our website"
        ToolTip.delay: 600
        contentItem: Item {
            Rectangle {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 16
                width: parent.width + 10
                height: 20
                radius: 10
                color: Theme.faded(Theme.accentBlue, 0.05)
                opacity: sidebar.isHovering ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                spacing: 4
                opacity: sidebar.isHovering ? 0.7 : 0.5
                Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "AppIcon"
                    size: 18
                    color: Theme.label
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Tarnwick"
                    color: Theme.label
                    font.pointSize: Theme.pt(14)
                    font.bold: true
                }
            }
        }
    }
}
