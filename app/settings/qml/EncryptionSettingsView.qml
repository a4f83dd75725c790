import QtQuick
import QtQuick.Controls.Basic as Controls
import Tarnwick.Shell
import Tarnwick.Settings

// The encryption wizard: the header with its status line and switch, and below it the panel of the current step.
Column {
    id: view
    required property EncryptionViewModel encryptionModel
    readonly property string step: encryptionModel.currentStep
    spacing: 6
    width: parent ? parent.width : 480

    // Header.
    Rectangle {
        z: 1
        width: view.width
        height: header.implicitHeight + 24
        radius: 12
        color: Theme.faded(Theme.systemGray, 0.1)
        Row {
            id: header
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24
            Column {
                width: parent.width - toggle.width
                spacing: 4
                TarnwickText {
                    text: "End-to-End Encryption"
                    font.pointSize: Theme.pt(13)
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
                TarnwickText {
                    width: parent.width - 12
                    text: view.encryptionModel.statusLine
                    font.pointSize: Theme.pt(11)
                    color: Theme.secondaryLabel
                    wrapMode: Text.WordWrap
                }
            }
            TarnwickToggle {
                id: toggle
                objectName: "encryptionSwitch"
                anchors.verticalCenter: parent.verticalCenter
                // Until the keyring answers, it is not known what turning the switch would mean.
                enabled: view.step !== "checkingKeyring"
                opacity: enabled ? 1 : 0.5
                checked: view.encryptionModel.isEncryptionToggleOn
                Accessible.name: "End-to-End Encryption"
                onToggled: checked => {
                    view.encryptionModel.isEncryptionToggleOn = checked
                    toggle.checked = Qt.binding(() => view.encryptionModel.isEncryptionToggleOn)
                }
            }
        }
    }

    // The step area: exactly one panel while the wizard is not inactive.
    Loader {
        width: view.width
        active: view.step !== "inactive"
        sourceComponent: view.step === "confirmEnable" ? confirmation
            : view.step === "infoChoice" ? choice
            : view.step === "recoveryInput" ? recovery
            : view.step === "createPassword" ? createPassword
            : view.step === "backupPhrase" ? backupPhrase
            : view.step === "active" ? activeState : null
    }

    Component {
        id: confirmation
        EncryptionStepPanel {
            StepTitle { text: "Step 1: Confirmation" }
            Row {
                width: parent.width
                spacing: 12
                SymbolIcon {
                    width: 40
                    name: "exclamationmark.triangle.fill"
                    size: 32
                    color: "#f5c400"
                }
                TarnwickText {
                    width: parent.width - 52 - 3
                    text: "Switching modes replaces your current backup history. Your existing copies in the cloud will be cleared to make way for new, secure versions (requiring a full re-upload).\n\nNote that encrypted files cannot be copied to a visible folder in your cloud account. Finally, safeguard your recovery phrase — it is the only way to restore your data if you ever lose access to this computer."
                    font.pointSize: Theme.pt(13)
                    color: Theme.label
                    wrapMode: Text.WordWrap
                }
            }
            Item {
                width: parent.width
                height: next1.implicitHeight
                TarnwickButton {
                    id: next1
                    anchors.right: parent.right
                    text: "Next"
                    role: "primary"
                    onClicked: view.encryptionModel.setStepName("infoChoice")
                }
            }
        }
    }

    Component {
        id: choice
        EncryptionStepPanel {
            StepTitle { text: "Step 2: Recovery or Activation" }
            TarnwickText {
                width: parent.width - 3
                text: "Choose to restore from Recovery Phrase or create a new Master Password."
                font.pointSize: Theme.pt(13)
                color: Theme.label
                wrapMode: Text.WordWrap
            }
            Item {
                width: parent.width
                height: enterPhrase.implicitHeight
                TarnwickButton {
                    id: enterPhrase
                    text: "Enter Recovery Phrase"
                    role: "secondary"
                    onClicked: view.encryptionModel.setStepName("recoveryInput")
                }
                TarnwickButton {
                    anchors.right: parent.right
                    text: "Create Master Password"
                    role: "secondary"
                    onClicked: view.encryptionModel.setStepName("createPassword")
                }
            }
            ErrorText { topPadding: 4 }
        }
    }

    Component {
        id: recovery
        EncryptionStepPanel {
            StepTitle { text: "Step 3: Enter Recovery Phrase" }
            TarnwickText {
                text: "Enter your 24-word phrase to unlock your data."
                font.pointSize: Theme.pt(11)
                color: Theme.secondaryLabel
            }
            Controls.TextArea {
                width: parent.width
                height: 72
                padding: 4
                text: view.encryptionModel.recoveryText
                onTextChanged: if (text !== view.encryptionModel.recoveryText)
                    view.encryptionModel.recoveryText = text
                font.family: "monospace"
                font.pointSize: Theme.pt(11)
                color: Theme.systemOrange
                wrapMode: TextEdit.Wrap
                Accessible.name: "Recovery phrase"
                background: Rectangle {
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
                }
            }
            Item {
                width: parent.width
                height: restore.implicitHeight
                TarnwickButton {
                    text: "Back"
                    role: view.encryptionModel.isProcessing ? "disabled" : "secondary"
                    enabled: !view.encryptionModel.isProcessing
                    onClicked: view.encryptionModel.setStepName("infoChoice")
                }
                Spinner {
                    visible: view.encryptionModel.isProcessing
                    running: visible
                    width: 18
                    height: 18
                    anchors.right: restore.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: restore.verticalCenter
                }
                TarnwickButton {
                    id: restore
                    anchors.right: parent.right
                    text: "Restore Data"
                    readonly property bool usable: view.encryptionModel.recoveryText.length >= 11
                        && !view.encryptionModel.isProcessing
                    role: usable ? "primary" : "disabled"
                    enabled: usable
                    onClicked: view.encryptionModel.startRecoverFromPhrase()
                }
            }
            ErrorText {}
        }
    }

    Component {
        id: createPassword
        EncryptionStepPanel {
            StepTitle { text: "Step 3: Create Master Password" }
            Controls.TextField {
                objectName: "createPasswordField"
                width: parent.width
                echoMode: TextInput.Password
                placeholderText: "Create Password"
                text: view.encryptionModel.password
                onTextChanged: if (text !== view.encryptionModel.password) view.encryptionModel.password = text
            }
            Controls.TextField {
                objectName: "confirmPasswordField"
                width: parent.width
                echoMode: TextInput.Password
                placeholderText: "Confirm Password"
                text: view.encryptionModel.confirmPassword
                onTextChanged: if (text !== view.encryptionModel.confirmPassword)
                    view.encryptionModel.confirmPassword = text
            }
            Item {
                width: parent.width
                height: nextPassword.implicitHeight
                TarnwickText {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: view.encryptionModel.showsPasswordMismatch
                    text: "Passwords do not match"
                    font.pointSize: Theme.pt(11)
                    color: Theme.systemRed
                }
                Spinner {
                    visible: view.encryptionModel.isProcessing
                    running: visible
                    width: 18
                    height: 18
                    anchors.right: nextPassword.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: nextPassword.verticalCenter
                }
                TarnwickButton {
                    id: nextPassword
                    objectName: "createPasswordNext"
                    anchors.right: parent.right
                    text: "Next"
                    readonly property bool usable: view.encryptionModel.canCreatePassword
                        && !view.encryptionModel.isProcessing
                    role: usable ? "primary" : "disabled"
                    enabled: usable
                    onClicked: view.encryptionModel.startCreateMasterPassword()
                }
            }
        }
    }

    Component {
        id: backupPhrase
        EncryptionStepPanel {
            Item {
                width: parent.width
                height: copyButton.implicitHeight
                StepTitle {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Step 4: Save Recovery Phrase"
                }
                TarnwickButton {
                    id: copyButton
                    anchors.right: parent.right
                    text: "Copy to Clipboard"
                    role: "secondary"
                    font.pointSize: Theme.pt(11)
                    onClicked: view.encryptionModel.copyRecoveryPhrase()
                }
            }
            TarnwickText {
                text: "Save these words. They are the ONLY way to recover your data."
                font.pointSize: Theme.pt(11)
                color: Theme.secondaryLabel
            }
            RecoveryWordGrid {
                width: parent.width
                words: view.encryptionModel.recoveryPhrase
            }
            TarnwickToggle {
                id: saved
                text: "I have saved this phrase securely"
                checked: view.encryptionModel.hasSavedPhrase
                onToggled: checked => {
                    view.encryptionModel.hasSavedPhrase = checked
                    saved.checked = Qt.binding(() => view.encryptionModel.hasSavedPhrase)
                }
            }
            Item {
                width: parent.width
                height: enable.implicitHeight
                Spinner {
                    visible: view.encryptionModel.isProcessing
                    running: visible
                    width: 18
                    height: 18
                    anchors.right: enable.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: enable.verticalCenter
                }
                TarnwickButton {
                    id: enable
                    anchors.right: parent.right
                    text: "Enable Encryption"
                    readonly property bool usable: view.encryptionModel.hasSavedPhrase
                        && !view.encryptionModel.isProcessing
                    role: usable ? "primary" : "disabled"
                    enabled: usable
                    onClicked: view.encryptionModel.startFinishSetup()
                }
            }
            ErrorText {}
        }
    }

    Component {
        id: activeState
        Rectangle {
            implicitHeight: activeRow.implicitHeight + 32
            radius: 12
            color: Theme.faded(Theme.successGreen, 0.1)
            border.width: 1
            border.color: Theme.faded(Theme.successGreen, 0.3)
            Row {
                id: activeRow
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Item {
                    width: 40
                    height: 40
                    Rectangle {
                        anchors.centerIn: parent
                        width: 80
                        height: 80
                        radius: 40
                        gradient: Gradient {
                            orientation: Gradient.Vertical
                            GradientStop { position: 0.0; color: Theme.faded(Theme.successGreen, 0) }
                            GradientStop { position: 0.5; color: Theme.faded(Theme.successGreen, 0.1) }
                            GradientStop { position: 1.0; color: Theme.faded(Theme.successGreen, 0) }
                        }
                    }
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "checkmark.shield.fill"
                        size: 30
                        color: Theme.successGreen
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    TarnwickText {
                        text: "Encryption Active"
                        font.pointSize: Theme.pt(13)
                        font.weight: Font.DemiBold
                        color: Theme.label
                    }
                    TarnwickText {
                        text: "Your data is secured with AES-256."
                        font.pointSize: Theme.pt(11)
                        color: Theme.secondaryLabel
                    }
                }
            }
        }
    }

    component StepTitle: TarnwickText {
        font.pointSize: Theme.pt(13)
        font.weight: Font.DemiBold
        color: Theme.label
    }
    component ErrorText: TarnwickText {
        width: parent ? parent.width : 200
        visible: view.encryptionModel.errorMessage !== ""
        text: view.encryptionModel.errorMessage
        font.pointSize: Theme.pt(11)
        color: Theme.systemRed
        wrapMode: Text.WordWrap
    }
}
