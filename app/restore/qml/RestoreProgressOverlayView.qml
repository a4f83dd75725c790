import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell
import Tarnwick.Restore

// The card over the window while a restore runs: share done, current file, files restored and the newest names
// first. A click hides it; the restore goes on.
Item {
    id: card
    required property RestoreViewModel viewModel
    property real pulseOpacity: 0.5

    implicitWidth: 800
    implicitHeight: 500

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.faded(Theme.windowBackground, 0.92)
        border.width: 1
        border.color: Theme.separator
    }
    MouseArea {
        id: hideArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: Qt.callLater(() => card.viewModel.overlay.dismiss())
    }
    ToolTip.visible: hideArea.containsMouse
    ToolTip.delay: 800
    ToolTip.text: "Click to hide progress"

    Column {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 16

        Item {
            width: parent.width
            height: 24
            TypingText {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Restoring"
                font.pointSize: Theme.pt(13)
                font.weight: Font.DemiBold
                color: Theme.secondaryLabel
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                SymbolIcon {
                    id: restoringArrow
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.down"
                    color: Theme.successGreen
                    ToolTip.visible: pulseHover.hovered
                    ToolTip.text: "Restoring files"
                    HoverHandler { id: pulseHover }
                    SuccessGlow {
                        z: -1
                        anchors.centerIn: parent
                    }
                    SequentialAnimation on opacity {
                        loops: Animation.Infinite
                        running: restoringArrow.visible
                        NumberAnimation { from: card.pulseOpacity; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1; to: card.pulseOpacity; duration: 1000; easing.type: Easing.InOutQuad }
                    }
                }
                Text {
                    width: 50
                    horizontalAlignment: Text.AlignRight
                    anchors.verticalCenter: parent.verticalCenter
                    text: RestoreFormat.wholePercent(card.viewModel.restoreFileProgress) + "%"
                    font.pointSize: Theme.pt(13)
                    font.weight: Font.DemiBold
                    color: Theme.secondaryLabel
                }
            }
        }

        Column {
            width: parent.width
            spacing: 8
            Item {
                width: parent.width
                height: currentFile.implicitHeight
                Text {
                    id: currentFile
                    anchors.left: parent.left
                    width: parent.width - countText.width - 12
                    text: card.viewModel.restoreCurrentFile
                    elide: Text.ElideMiddle
                    font.pointSize: Theme.pt(15)
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
                Text {
                    id: countText
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.viewModel.restoreCompletedCount + " files restored"
                    font.pointSize: Theme.pt(11)
                    color: Theme.secondaryLabel
                }
            }
            AnimatedProgressView {
                width: parent.width
                height: 8
                value: RestoreFormat.wholePercent(card.viewModel.restoreFileProgress) / 100
                total: 1
            }
        }

        ListView {
            width: parent.width
            height: parent.height - y
            clip: true
            model: card.viewModel.restoredFilesLog.slice().reverse()
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Row {
                required property string modelData
                spacing: 6
                height: 20
                SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "checkmark.circle.fill"; size: 12; color: Theme.successGreen }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 700
                    text: modelData
                    elide: Text.ElideMiddle
                    font.pointSize: Theme.pt(12)
                    color: Theme.secondaryLabel
                }
            }
        }
    }
}
