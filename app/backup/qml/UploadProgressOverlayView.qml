import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Backup

// The panel over the window while a run works: its phase, the overall bar and percentage, the encryption badge and
// the files still moving. A click hides it; the run goes on.
Item {
    id: panel
    required property BackupViewModel viewModel
    property real pulseOpacity: 0.5

    readonly property bool isComplete: !viewModel.hasActiveUploads && viewModel.overallProgress >= 1.0
    readonly property bool isFinalising: viewModel.hasActiveUploads && viewModel.overallProgress >= 0.9
    readonly property real clamped: Math.max(0, Math.min(1, viewModel.overallProgress))
    readonly property UploadRowsModel rows: viewModel.uploadRows

    implicitWidth: 800
    implicitHeight: 500
    width: 800
    height: 500
    Accessible.role: Accessible.Button
    Accessible.name: "Hide progress"
    Accessible.onPressAction: if (viewModel.overlay) viewModel.overlay.dismiss()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.faded(Theme.windowBackground, 0.92)
        border.width: 1
        border.color: Theme.faded(Theme.separator, 0.06)
    }

    // A click anywhere on the panel hides it, over the file list too (which takes presses for its scrolling).
    HoverHandler {
        id: panelHover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: if (panel.viewModel.overlay) panel.viewModel.overlay.dismiss()
    }
    ToolTip.visible: panelHover.hovered
    ToolTip.delay: 800
    ToolTip.text: "Click to hide progress"

    Column {
        x: 16
        y: 16
        width: panel.width - 32
        height: panel.height - 32
        spacing: 16

        Item {
            id: header
            width: parent.width
            height: 40
            TarnwickText {
                anchors.verticalCenter: parent.verticalCenter
                visible: panel.viewModel.isAnalysing
                text: "Preparing"
                font.pointSize: Theme.pt(13)
                font.weight: Font.DemiBold
                color: Theme.inactiveGray
            }
            TypingText {
                anchors.verticalCenter: parent.verticalCenter
                visible: !panel.viewModel.isAnalysing
                text: panel.isComplete ? "Complete" : panel.isFinalising ? "Finalising" : "Uploading"
                font.pointSize: Theme.pt(13)
                font.weight: Font.DemiBold
                color: Theme.inactiveGray
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                Item {
                    width: 40
                    height: 40
                    Glow { anchors.centerIn: parent }
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "arrow.up"
                        size: 12
                        color: Theme.activeGreen
                        opacity: panel.pulseOpacity
                    }
                    Accessible.role: Accessible.Graphic
                    Accessible.name: ToolTip.text
                    HoverHandler { id: arrowHover }
                    ToolTip.visible: arrowHover.hovered
                    ToolTip.text: "Uploading files"
                }
                Item {
                    width: 40
                    height: 40
                    readonly property bool encrypted: panel.viewModel.isEncryptionActive
                    Glow { anchors.centerIn: parent; visible: parent.encrypted }
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: parent.encrypted ? "checkmark.shield.fill" : "checkmark.shield"
                        size: 15
                        color: parent.encrypted ? Theme.activeGreen : Theme.faded(Theme.inactiveGray, 0.5)
                    }
                    Accessible.role: Accessible.Graphic
                    Accessible.name: ToolTip.text
                    HoverHandler { id: shieldHover }
                    ToolTip.visible: shieldHover.hovered
                    ToolTip.text: parent.encrypted ? "Your files are AES-256 encrypted." : "Not encrypted."
                }
                TarnwickText {
                    width: 40
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignRight
                    text: Math.trunc(panel.clamped * 100) + "%"
                    font.pointSize: Theme.pt(13)
                    font.weight: Font.DemiBold
                    color: Theme.inactiveGray
                }
            }
        }

        Item {
            width: parent.width
            height: 8 + 8
            IndeterminateProgressBar {
                objectName: "preparingBar"
                width: parent.width
                height: 8
                visible: panel.viewModel.overallProgress < 0 || panel.viewModel.isAnalysing
            }
            AnimatedProgressView {
                objectName: "overallProgressBar"
                width: parent.width
                height: 8
                visible: !(panel.viewModel.overallProgress < 0 || panel.viewModel.isAnalysing)
                value: panel.clamped
                total: 1
            }
        }

        Item {
            width: parent.width
            height: parent.height - header.height - 16 - 32
            ListView {
                id: files
                anchors.fill: parent
                clip: true
                visible: panel.rows.count > 0 || panel.isComplete
                model: panel.rows
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                // The list takes presses for its scrolling: a click on it hides the panel all the same.
                TapHandler {
                    onTapped: if (panel.viewModel.overlay) panel.viewModel.overlay.dismiss()
                }
                add: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 } }
                remove: Transition {
                    ParallelAnimation {
                        NumberAnimation { property: "opacity"; to: 0; duration: 200; easing.type: Easing.OutQuad }
                        NumberAnimation { property: "y"; to: files.height; duration: 200; easing.type: Easing.OutQuad }
                    }
                }
                delegate: FileUploadRow {
                    width: files.width
                    viewModel: panel.viewModel
                }
            }
            TarnwickLoader {
                anchors.centerIn: parent
                z: 1
                visible: !files.visible
                loaderText: panel.viewModel.isAnalysing ? "Analysing files" : "Verifying files"
            }
        }
    }

    // The arrow breathes between its starting opacity and full.
    SequentialAnimation on pulseOpacity {
        loops: Animation.Infinite
        running: panel.visible
        NumberAnimation { to: 1.0; duration: 1000; easing.type: Easing.InOutQuad }
        NumberAnimation { to: 0.5; duration: 1000; easing.type: Easing.InOutQuad }
    }

    component Glow: SoftGlow {
        width: 44
        height: 44
        centreOpacity: 0.14
    }
}
