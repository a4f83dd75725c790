import QtQuick
import QtQuick.Controls.Basic
import Tarnwick.Shell

// The clean-uninstall dialog: what will be deleted, a typed confirmation, then what the reset did.
Item {
    id: dialog
    required property CleanUninstallViewModel viewModel
    readonly property int screen: viewModel.screen
    implicitWidth: 520
    implicitHeight: 600

    component Line: Row {
        property string symbol
        property color tint: Theme.secondaryLabel
        property alias text: label.text
        property alias textColor: label.color
        property alias font: label.font
        property real textWidth: 380
        spacing: 8
        SymbolIcon {
            name: parent.symbol
            size: 14
            color: parent.tint
        }
        Text {
            id: label
            width: parent.textWidth
            color: Theme.secondaryLabel
            font.pointSize: Theme.pt(12)
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
        }
    }
    component Box: Rectangle {
        radius: 8
        color: Theme.faded(Theme.label, 0.04)
        border.width: 1
        border.color: Theme.separator
    }

    Keys.onEscapePressed: viewModel.cancel()
    Keys.onReturnPressed: {
        if (screen === CleanUninstallViewModel.Warning)
            viewModel.continueToConfirmation()
        else if (screen === CleanUninstallViewModel.Confirmation)
            viewModel.deleteAllData()
        else
            viewModel.quitNow()
    }
    focus: true

    Column {
        id: header
        visible: !dialog.viewModel.showCompletion
        anchors.horizontalCenter: parent.horizontalCenter
        y: 30
        spacing: 16
        SymbolIcon {
            id: warningSign
            anchors.horizontalCenter: parent.horizontalCenter
            name: "exclamationmark.triangle.fill"
            size: 48
            color: Theme.systemOrange
            SequentialAnimation on opacity {
                loops: Animation.Infinite
                running: warningSign.visible
                NumberAnimation { to: 0.6; duration: 900 }
                NumberAnimation { to: 1; duration: 900 }
            }
        }
        Column {
            spacing: 4
            anchors.horizontalCenter: parent.horizontalCenter
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Clean Uninstall Tarnwick"
                color: Theme.label
                font.pointSize: Theme.pt(20)
                font.bold: true
            }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: buildLabel.implicitWidth + 16
                height: buildLabel.implicitHeight + 4
                radius: height / 2
                color: Theme.faded(Theme.label, 0.06)
                Text {
                    id: buildLabel
                    anchors.centerIn: parent
                    text: dialog.viewModel.buildLabel
                    color: Theme.secondaryLabel
                    font.pointSize: Theme.pt(11)
                }
            }
        }
    }

    Item {
        id: screens
        anchors.fill: parent
        anchors.margins: 30
        anchors.topMargin: dialog.viewModel.showCompletion ? 30 : header.y + header.height + 24 - 0

        // Warning screen.
        Item {
            anchors.fill: parent
            visible: dialog.screen === CleanUninstallViewModel.Warning
            Column {
                width: parent.width
                spacing: 24
                Box {
                    width: parent.width
                    height: deleteList.implicitHeight + 24
                    Column {
                        id: deleteList
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 16
                        Line {
                            symbol: "trash.fill"
                            tint: Theme.systemRed
                            text: "This will permanently delete:"
                            textColor: Theme.label
                            font.bold: true
                            font.pointSize: Theme.pt(13)
                        }
                        Rectangle { width: parent.width; height: 1; color: Theme.separator }
                        Column {
                            spacing: 10
                            Line { symbol: "key.fill"; text: "All encryption keys from the keyring" }
                            Line { symbol: "lock.fill"; text: "All OAuth tokens and credentials" }
                            Line { symbol: "bookmark.fill"; text: "All bookmarks and backup folders" }
                            Line { symbol: "gearshape.fill"; text: "All settings and preferences" }
                            Line { symbol: "doc.fill"; text: "All logs, reports, and databases" }
                            Line { symbol: "calendar"; text: "Autostart entries and scheduled backups" }
                        }
                    }
                }
                Rectangle {
                    width: parent.width
                    height: warnings.implicitHeight + 24
                    radius: 10
                    color: Theme.faded(Theme.systemRed, 0.08)
                    border.width: 1
                    border.color: Theme.faded(Theme.systemRed, 0.2)
                    Column {
                        id: warnings
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 12
                        Line {
                            symbol: "externaldrive.fill.badge.checkmark"
                            tint: Theme.systemGreen
                            textWidth: warnings.width - 30
                            text: "Your backup files in cloud storage (Google Drive, Dropbox, Box) will <b>NOT</b> be deleted."
                        }
                        Row {
                            spacing: 8
                            SymbolIcon { name: "exclamationmark.octagon.fill"; size: 14; color: Theme.systemRed }
                            Column {
                                spacing: 4
                                Text {
                                    width: warnings.width - 30
                                    text: "Deleting encryption keys makes encrypted backups <b>UNRECOVERABLE</b> unless:"
                                    textFormat: Text.StyledText
                                    wrapMode: Text.Wrap
                                    color: Theme.label
                                    font.pointSize: Theme.pt(12)
                                }
                                Text {
                                    text: "• You have your recovery phrase saved, AND\n• You reinstall Tarnwick to decrypt them"
                                    color: Theme.secondaryLabel
                                    font.pointSize: Theme.pt(11)
                                    lineHeight: 1.2
                                }
                            }
                        }
                    }
                }
            }
            Row {
                anchors.bottom: parent.bottom
                width: parent.width
                spacing: 12
                TarnwickButton {
                    text: "Cancel"
                    role: "secondary"
                    width: 100
                    onClicked: dialog.viewModel.cancel()
                }
                TarnwickButton {
                    text: "Continue"
                    role: "warning"
                    width: parent.width - 112
                    onClicked: dialog.viewModel.continueToConfirmation()
                }
            }
        }

        // Confirmation screen.
        Item {
            anchors.fill: parent
            visible: dialog.screen === CleanUninstallViewModel.Confirmation
            Column {
                width: parent.width
                spacing: 24
                Column {
                    width: parent.width
                    spacing: 16
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Final Confirmation"
                        color: Theme.label
                        font.pointSize: Theme.pt(17)
                        font.weight: Font.DemiBold
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textFormat: Text.StyledText
                        text: "You are about to permanently delete all Tarnwick data for the <b>Release</b> build."
                        color: Theme.secondaryLabel
                        font.pointSize: Theme.pt(13)
                    }
                }
                Box {
                    width: parent.width
                    height: confirmColumn.implicitHeight + 32
                    Column {
                        id: confirmColumn
                        anchors.centerIn: parent
                        spacing: 16
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Type 'DELETE' to confirm:"
                            color: Theme.label
                            font.pointSize: Theme.pt(13)
                            font.bold: true
                        }
                        TextField {
                            id: confirmation
                            objectName: "confirmationField"
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 200
                            placeholderText: "DELETE"
                            horizontalAlignment: Text.AlignHCenter
                            font.family: "DejaVu Sans Mono"
                            enabled: !dialog.viewModel.isCleaning
                            text: dialog.viewModel.confirmationText
                            onTextEdited: dialog.viewModel.confirmationText = text
                            onAccepted: dialog.viewModel.deleteAllData()
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Please type 'DELETE' exactly to confirm"
                            color: Theme.systemRed
                            font.pointSize: Theme.pt(11)
                            opacity: dialog.viewModel.showsMismatchHint ? 1 : 0
                            Behavior on opacity { NumberAnimation { duration: 150 } }
                        }
                    }
                }
            }
            Row {
                anchors.bottom: parent.bottom
                width: parent.width
                spacing: 12
                TarnwickButton {
                    text: "Back"
                    role: dialog.viewModel.isCleaning ? "disabled" : "secondary"
                    enabled: !dialog.viewModel.isCleaning
                    width: 100
                    onClicked: dialog.viewModel.back()
                }
                TarnwickButton {
                    objectName: "deleteAllDataButton"
                    text: "Delete All Data"
                    role: dialog.viewModel.canDelete ? "warning" : "disabled"
                    enabled: dialog.viewModel.canDelete
                    width: parent.width - 112
                    onClicked: dialog.viewModel.deleteAllData()
                }
            }
        }

        // Completion screen.
        Item {
            anchors.fill: parent
            visible: dialog.screen === CleanUninstallViewModel.Completion
            Column {
                width: parent.width
                spacing: 16
                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: dialog.viewModel.hasFailures ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
                    size: 64
                    color: dialog.viewModel.hasFailures ? Theme.systemOrange : Theme.systemGreen
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: dialog.viewModel.completionTitle
                    color: Theme.label
                    font.pointSize: Theme.pt(20)
                    font.bold: true
                }
                Text {
                    visible: dialog.viewModel.hasFailures
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Some items could not be removed; they are marked below."
                    color: Theme.secondaryLabel
                    font.pointSize: Theme.pt(12)
                }
                Box {
                    visible: dialog.viewModel.cleanupActions.length > 0
                    width: parent.width
                    height: 186
                    Text {
                        x: 10
                        y: 8
                        text: "Actions Performed"
                        color: Theme.label
                        font.pointSize: Theme.pt(12)
                        font.bold: true
                    }
                    ScrollView {
                        x: 8
                        y: 30
                        width: parent.width - 16
                        height: 150
                        clip: true
                        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                        Column {
                            width: parent.width
                            spacing: 8
                            padding: 8
                            Repeater {
                                model: dialog.viewModel.cleanupActions
                                Row {
                                    required property var modelData
                                    spacing: 8
                                    SymbolIcon {
                                        width: 16
                                        name: modelData.succeeded ? "checkmark" : "xmark"
                                        size: 12
                                        color: modelData.succeeded ? Theme.systemGreen : Theme.systemRed
                                    }
                                    Text {
                                        width: screens.width - 70
                                        text: modelData.text
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        color: modelData.succeeded ? Theme.secondaryLabel : Theme.systemRed
                                        font.pointSize: Theme.pt(11)
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Column {
                anchors.bottom: parent.bottom
                width: parent.width
                spacing: 16
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Tarnwick will now quit."
                    color: Theme.secondaryLabel
                    font.pointSize: Theme.pt(12)
                }
                TarnwickButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Quit Tarnwick Now"
                    role: "primary"
                    onClicked: dialog.viewModel.quitNow()
                }
            }
        }
    }

    // While the reset runs.
    Rectangle {
        anchors.fill: parent
        visible: dialog.viewModel.isCleaning
        color: Theme.faded(Theme.windowBackground, 0.8)
        Column {
            anchors.centerIn: parent
            spacing: 12
            Spinner {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 28
                height: 28
                running: parent.visible
            }
            Text {
                text: "Cleaning up..."
                color: Theme.secondaryLabel
                font.pointSize: Theme.pt(12)
            }
        }
        MouseArea { anchors.fill: parent }
    }
}
