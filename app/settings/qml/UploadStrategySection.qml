import QtQuick
import Tarnwick.Shell
import Tarnwick.Settings

// The upload tuning of the primary provider: Drive's large-file threshold and chunk size, Box's chunked-upload
// threshold and memory buffer, Dropbox's commit rate and deep integrity check.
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
        hideIfNotProvider: "google_drive"
        title: "Large File Mode"
        description: "Files larger than this size will be uploaded in chunks. This improves reliability for big files but takes slightly longer."
        caption: "Default: " + 5 + " MiB"
        ValueStepper {
            label: section.viewModel.stepperLabels.largeFileMode
            labelWidth: 64
            trigger: section.viewModel.selectedThresholdTag + "/" + section.viewModel.customThresholdMiB
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.LargeFileMode, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "google_drive"
        title: "Chunk Size"
        description: "The size of data pieces sent during uploads. Larger chunks use more memory but can be faster on stable connections."
        caption: "Default: " + 256 + " KB"
        ValueStepper {
            label: section.viewModel.stepperLabels.chunkSize
            labelWidth: 60
            trigger: section.viewModel.tempChunkSizeKB
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.ChunkSize, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "box"
        title: "Large File Threshold"
        description: "Box recommends chunked upload for files over 50 MB. Adjust for high-latency connections."
        caption: "Default: " + 50 + " MB"
        ValueStepper {
            label: section.viewModel.stepperLabels.boxLargeFileThreshold
            labelWidth: 52
            trigger: section.viewModel.boxLargeFileThresholdMB
            onStepped: direction => section.viewModel.stepSetting(SettingsViewModel.BoxLargeFileThreshold, direction)
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "box"
        title: "Memory Buffer Size"
        description: "Buffer used when preparing chunks. Lower values use less RAM on older computers."
        caption: "Default: " + 10 + " MB"
        ChipChoice {
            options: [{ text: "5 MB", value: 5 }, { text: "10 MB", value: 10 }, { text: "20 MB", value: 20 }]
            selection: section.viewModel.boxMemoryBufferMB
            onPicked: value => section.viewModel.boxMemoryBufferMB = value
        }
    }
    SettingRow {
        viewModel: section.viewModel
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "dropbox"
        title: "Upload Commitment Rate"
        description: "Immediate commits each file as it finishes (safer). Batch can be faster."
        caption: "Default: Immediate"
        ChipChoice {
            options: [{ text: "Immediate", value: "immediate" }, { text: "Batch", value: "batch" }]
            selection: section.viewModel.dropboxCommitRate
            onPicked: value => section.viewModel.dropboxCommitRate = value
        }
    }
    SettingRow {
        viewModel: section.viewModel
        present: !section.encryptionActive
        hideIfNotSignedIn: !section.connected
        hideIfNotProvider: "dropbox"
        title: "Deep Integrity Check"
        description: "Verifies that local files match what's in Dropbox (delta pre-check). Only available when encryption is disabled."
        caption: "Default: Monthly"
        ChipChoice {
            chipPadding: 8
            options: [{ text: "Off", value: "off" }, { text: "Weekly", value: "weekly" },
                { text: "Monthly", value: "monthly" }]
            selection: section.viewModel.dropboxDeepIntegrityCheckInterval
            onPicked: value => section.viewModel.dropboxDeepIntegrityCheckInterval = value
        }
    }
}
