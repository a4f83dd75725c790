import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// How many files, folders and connections the uploads use at once, and how failed uploads are retried, for the
// primary provider.
Column {
    id: section
    required property SettingsViewModel viewModel
    readonly property bool connected: viewModel.isStorageConnected
    readonly property var labels: viewModel.stepperLabels
    width: parent ? parent.width : 600
    spacing: 16

    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "google_drive"
        title: "Simultaneous Files"
        description: "The number of individual files to upload at the same time."
        caption: "Default: " + 3 + " Files"
        ValueStepper {
            valueName: "simultaneous files"
            label: section.labels.simultaneousFiles
            labelWidth: 56
            trigger: section.viewModel.selectedMaxUploadsTag === -1 ? section.viewModel.customMaxUploads
                : String(section.viewModel.selectedMaxUploadsTag)
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.SimultaneousFiles, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "google_drive"
        title: "Simultaneous Folders"
        description: "The number of folders to process at once. Increase to 6–12 for powerful computers with fast internet, or keep at 1–2 for older machines."
        caption: "Default: " + 3 + " Folders"
        ValueStepper {
            valueName: "simultaneous folders"
            label: section.labels.simultaneousFolders
            labelWidth: 72
            trigger: section.viewModel.directoryConcurrentUploads
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.SimultaneousFolders, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "google_drive"
        title: "Retry Attempts"
        description: "How many times to try uploading a failed file before skipping it."
        caption: "Default: " + 6 + " Attempts"
        ValueStepper {
            valueName: "retry attempts"
            label: section.labels.retryAttempts
            labelWidth: 80
            trigger: section.viewModel.tempMaxRetries
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.RetryAttempts, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "google_drive"
        title: "Retry Wait Time"
        description: "How many seconds to wait between attempts when a connection fails."
        caption: "Default: " + 0.5 + " Seconds"
        ValueStepper {
            valueName: "retry wait time"
            label: section.labels.retryWaitTime
            labelWidth: 84
            trigger: section.viewModel.tempBaseRetryDelay
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.RetryWaitTime, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "box"
        title: "Max Concurrent Uploads"
        description: "Lower this on unstable connections or to preserve bandwidth. Box uses a global rate limit (4–10 req/s)."
        caption: "Default: " + 4 + " (range 1–10)"
        ValueStepper {
            valueName: "max concurrent uploads"
            label: section.labels.boxMaxConcurrentUploads
            labelWidth: 28
            trigger: section.viewModel.boxMaxConcurrentUploads
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.BoxMaxConcurrentUploads, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "box"
        title: "Error Recovery Aggression"
        description: "Retry attempts for locked or transient errors. Box can return snapshot errors if a file is modified during read."
        caption: "Default: Standard (5)"
        ChipChoice {
            chipPadding: 8
            options: [{ text: "Conservative (3)", value: 3 }, { text: "Standard (5)", value: 5 },
                { text: "Aggressive (10)", value: 10 }]
            selection: section.viewModel.boxErrorRecoveryAttempts
            onPicked: value => section.viewModel.boxErrorRecoveryAttempts = value
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "dropbox"
        title: "Parallel Transfer Limit"
        description: "Lower on shared Wi‑Fi to avoid starving other apps. Higher for fiber connections."
        caption: "Default: " + 10 + " (range 1–30)"
        ValueStepper {
            valueName: "parallel transfer limit"
            label: section.labels.dropboxParallelTransferLimit
            labelWidth: 28
            trigger: section.viewModel.dropboxParallelTransferLimit
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.DropboxParallelTransferLimit,
                direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "dropbox"
        title: "Small File Optimization"
        description: "Batch-commit many small files for faster backups. High Efficiency mode."
        caption: "Default: On"
        Row {
            spacing: 8
            TarnwickToggle {
                id: smallFiles
                anchors.verticalCenter: parent.verticalCenter
                checked: section.viewModel.dropboxSmallFileOptimization
                Accessible.name: "High Efficiency"
                onToggled: checked => {
                    section.viewModel.dropboxSmallFileOptimization = checked
                    smallFiles.checked = Qt.binding(() => section.viewModel.dropboxSmallFileOptimization)
                }
            }
            TarnwickText {
                width: 28
                anchors.verticalCenter: parent.verticalCenter
                text: section.viewModel.dropboxSmallFileOptimization ? "On" : "Off"
                font.pointSize: Theme.pt(13)
                color: Theme.secondaryLabel
            }
            SaveReminderView {
                anchors.verticalCenter: parent.verticalCenter
                trigger: section.viewModel.dropboxSmallFileOptimization
            }
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "google_drive"
        title: "Network Connections"
        description: "The maximum number of open connections to Google servers allowed at one time."
        caption: "Default: " + 4 + " Connections"
        ValueStepper {
            valueName: "network connections"
            label: section.labels.networkConnections
            labelWidth: 100
            trigger: section.viewModel.tempMaxConcurrentPerHost
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.NetworkConnections, direction)
        }
    }
}
