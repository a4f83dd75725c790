import QtQuick
import QtQuick.Controls.Basic as Controls
import Tarnwick.Shell
import Tarnwick.Settings

// The settings window: a header with the schedule badge, the panels of the visible sections in a scrolling column,
// and a footer with Cancel and Save while an account is connected; the two alerts and the owner's confirmation.
Item {
    id: view
    required property SettingsViewModel viewModel
    // The owner's confirmation shown inside the window when the system cannot ask.
    property InAppConfirmation confirmation: viewModel.confirmation
    // The content of the "Teams & Business" panel: the audit reporting row; without one the panel is left out.
    property Component auditReportsRow: auditReports
    readonly property bool connected: viewModel.isStorageConnected
    readonly property real leadingInset: 24
    implicitWidth: 900
    implicitHeight: 700

    readonly property var titles: ({
        storageProvider: "Storage Provider", general: "General", storageEncryption: "Storage",
        uploadStrategy: "Upload Strategy", concurrencyRetries: "Concurrency & Retries",
        auditReports: "Teams & Business", debug: "Debug"
    })

    function contentOf(section) {
        switch (section) {
        case "storageProvider": return storageProvider
        case "general": return general
        case "storageEncryption": return storageEncryption
        case "uploadStrategy": return uploadStrategy
        case "concurrencyRetries": return concurrencyRetries
        case "auditReports": return view.auditReportsRow
        default: return debug
        }
    }

    Item {
        anchors.fill: parent
        clip: true

        // Starts below the header and is clipped there: nothing scrolls under its title.
        Flickable {
            id: scroller
            objectName: "settingsScroller"
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            contentHeight: sections.implicitHeight + 16 + 60 + 48
            clip: true
            Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AsNeeded }

            // Scrolls the least that shows `item` whole, clear of the footer (its top first when it is taller).
            function reveal(item) {
                if (!item || !item.visible)
                    return
                const margin = 16
                const top = item.mapToItem(contentItem, 0, 0).y - margin
                const bottom = top + item.height + 2 * margin
                const visibleHeight = height - (footer.visible ? footer.height : 0)
                let target = contentY
                if (bottom > contentY + visibleHeight)
                    target = bottom - visibleHeight
                if (top < target)
                    target = top
                contentY = Math.max(0, Math.min(target, contentHeight - height))
            }

            function findNamed(item, name) {
                if (item.objectName === name)
                    return item
                for (let index = 0; index < item.children.length; ++index) {
                    const found = findNamed(item.children[index], name)
                    if (found)
                        return found
                }
                return null
            }

            // A new step of the encryption wizard comes into view once its panel has its height.
            Connections {
                target: view.viewModel.encryptionModel
                function onCurrentStepChanged() {
                    Qt.callLater(() => scroller.reveal(scroller.findNamed(sections, "encryptionWizard")))
                }
            }

            Column {
                id: sections
                y: 16
                x: view.leadingInset + Math.max(0, (view.width - 2 * view.leadingInset - width) / 2)
                width: Math.min(950, view.width - 2 * view.leadingInset)
                spacing: 24
                Repeater {
                    model: view.viewModel.visibleSections.filter(section => section !== "auditReports"
                        || view.auditReportsRow !== null)
                    SettingsSectionPanel {
                        id: panel
                        required property string modelData
                        width: sections.width
                        title: view.titles[modelData]
                        Loader {
                            width: parent.width
                            sourceComponent: view.contentOf(panel.modelData)
                        }
                    }
                }
            }
        }

        // Header.
        Item {
            id: header
            objectName: "screenHeader"
            z: 1
            width: parent.width
            height: headerRow.implicitHeight + 32
            FadeBackgroundLayer {
                anchors.fill: parent
                fadeStart: 0.65
            }
            Item {
                id: headerRow
                x: view.leadingInset
                y: 16
                width: parent.width - 2 * view.leadingInset
                implicitHeight: Math.max(titleColumn.implicitHeight, badge.implicitHeight)
                Column {
                    id: titleColumn
                    spacing: 6
                    Text {
                        text: "Settings"
                        font.pointSize: Theme.pt(22)
                        font.bold: true
                        color: Theme.label
                    }
                    Text {
                        text: "Manage your preferences, storage options, and performance tuning."
                        font.pointSize: Theme.pt(13)
                        color: Theme.secondaryLabel
                    }
                }
                ScheduleStatusBadge {
                    id: badge
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    isActive: view.viewModel.isScheduleActive
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.separator
            }
        }

        // Footer.
        Item {
            id: footer
            z: 1
            anchors.bottom: parent.bottom
            width: parent.width
            height: footerRow.implicitHeight + 24
            FadeBackgroundLayer {
                anchors.fill: parent
                fadeStart: 0.65
                rotation: 180
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.separator
            }
            Row {
                id: footerRow
                anchors.right: parent.right
                anchors.rightMargin: view.leadingInset
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                visible: view.connected
                TarnwickButton {
                    text: "Cancel"
                    role: "secondary"
                    onClicked: view.viewModel.cancel()
                }
                TarnwickButton {
                    id: saveButton
                    text: "Save"
                    readonly property bool usable: view.viewModel.isThresholdSelectionValid
                        && view.viewModel.isMaxUploadsSelectionValid
                    role: usable ? "primary" : "disabled"
                    enabled: usable
                    onClicked: view.viewModel.requestSave()
                }
            }
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: view.connected && view.visible
        onActivated: view.viewModel.cancel()
    }
    Shortcut {
        sequences: [StandardKey.InsertParagraphSeparator]
        enabled: view.connected && view.visible && saveButton.usable && !switchAlert.visible
        onActivated: view.viewModel.requestSave()
    }

    SettingsAlert {
        id: switchAlert
        anchors.fill: parent
        visible: view.viewModel.showProviderSwitchConfirmation
        title: "Switch backup location?"
        message: "Switching severs the link to your current backup location. You won’t be able to delete those backup files from the app (they stay in the previous provider’s cloud). You can only remove local bookmarks using God Mode. Encryption will be turned off until you turn it back on for the new location."
        actionText: "Switch anyway"
        actionRole: "warning"
        onCancelled: view.viewModel.showProviderSwitchConfirmation = false
        onAccepted: view.viewModel.confirmProviderSwitch()
    }
    SettingsAlert {
        anchors.fill: parent
        visible: view.viewModel.showScopeError
        title: "We’re missing a key permission."
        message: "It looks like you unchecked a permission box during the Google sign-in. Tarnwick is a backup tool, so we require permission to create and edit files in your Google Drive. Without this, we cannot save your backups."
        cancelText: "Cancel Setup"
        actionText: "Try Connection Again"
        onCancelled: view.viewModel.showScopeError = false
        onAccepted: {
            view.viewModel.showScopeError = false
            view.viewModel.retryGoogleSignIn()
        }
    }
    Loader {
        anchors.fill: parent
        z: 20
        active: view.confirmation !== null
        sourceComponent: DeviceConfirmationDialog { confirmation: view.confirmation }
    }

    Component {
        id: storageProvider
        StorageProviderSection { viewModel: view.viewModel }
    }
    Component {
        id: general
        GeneralSection { viewModel: view.viewModel }
    }
    Component {
        id: storageEncryption
        StorageEncryptionSection { viewModel: view.viewModel }
    }
    Component {
        id: uploadStrategy
        UploadStrategySection { viewModel: view.viewModel }
    }
    Component {
        id: concurrencyRetries
        ConcurrencyRetriesSection { viewModel: view.viewModel }
    }
    Component {
        id: debug
        DebugSection { viewModel: view.viewModel }
    }
    Component {
        id: auditReports
        AuditReportsSection { viewModel: view.viewModel }
    }
}
