#pragma once

#include "app/encryption/key_lifecycle_manager.h"
#include "app/settings/encryption_services.h"
#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tarnwick {

class GoogleAuthService;

// The encryption wizard of the settings window: turns end-to-end encryption on with a new master key (password and
// 24 recovery words) or by recovering the cloud account's key from its words, and off after the owner confirmed.
// Main thread only; key derivation and keyring work run on one worker thread in the order they were asked.
//
// A new key stays in memory until its configuration document is stored in the cloud account: only then is it saved
// in the keyring and the flag set, so a failure leaves encryption as it was.
class EncryptionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings model")
    Q_PROPERTY(QString currentStep READ currentStepName NOTIFY currentStepChanged)
    Q_PROPERTY(
        bool isEncryptionToggleOn READ isEncryptionToggleOn WRITE setEncryptionToggleOn NOTIFY currentStepChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY currentStepChanged)
    Q_PROPERTY(bool isEncryptionOn READ isEncryptionOn NOTIFY currentStepChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordsChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY passwordsChanged)
    Q_PROPERTY(bool passwordsMatch READ passwordsMatch NOTIFY passwordsChanged)
    Q_PROPERTY(bool showsPasswordMismatch READ showsPasswordMismatch NOTIFY passwordsChanged)
    Q_PROPERTY(bool canCreatePassword READ canCreatePassword NOTIFY passwordsChanged)
    Q_PROPERTY(bool hasSavedPhrase READ hasSavedPhrase WRITE setHasSavedPhrase NOTIFY hasSavedPhraseChanged)
    Q_PROPERTY(QString recoveryText READ recoveryText WRITE setRecoveryText NOTIFY recoveryTextChanged)
    Q_PROPERTY(QStringList recoveryPhrase READ recoveryPhrase NOTIFY recoveryPhraseChanged)

public:
    enum class EncryptionStep {
        inactive,
        confirmEnable,
        infoChoice,
        recoveryInput,
        createPassword,
        backupPhrase,
        active,
        checkingKeyring, // the flag is on and the keyring has not answered yet
        keyUnavailable, // the flag is on but the active provider's key cannot be read: files are refused
    };
    Q_ENUM(EncryptionStep)

    // How long a copied recovery phrase may stay on the clipboard.
    static constexpr std::chrono::seconds clipboardLifetime { 60 };

    // Starts inactive when the flag is off; with it on, checks the keyring and then shows active or keyUnavailable.
    explicit EncryptionViewModel(EncryptionServices services, QObject* parent = nullptr);
    ~EncryptionViewModel() override;

    EncryptionStep currentStep() const { return m_currentStep; }
    QString currentStepName() const;
    static QString stepName(EncryptionStep step);
    // Blocks until the key work every wizard has asked for is done: for tests whose keyring goes before the work.
    static void waitForKeyWorkForTesting();
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    const QString& password() const { return m_password; }
    void setPassword(const QString& password);
    const QString& confirmPassword() const { return m_confirmPassword; }
    void setConfirmPassword(const QString& password);
    bool hasSavedPhrase() const { return m_hasSavedPhrase; }
    void setHasSavedPhrase(bool saved);
    const QString& recoveryText() const { return m_recoveryText; }
    void setRecoveryText(const QString& text);
    const QStringList& recoveryPhrase() const { return m_recoveryPhrase; }
    bool hasPendingConfig() const { return m_pending.has_value(); }
    const std::optional<KeyLifecycleManager::PendingEncryption>& pendingEncryption() const { return m_pending; }

    bool passwordsMatch() const;
    // The password step's "Passwords do not match": only once the confirmation has text, so that a step nobody has
    // typed in yet says nothing.
    bool showsPasswordMismatch() const;
    bool canCreatePassword() const { return passwordsMatch(); }
    bool isEncryptionToggleOn() const { return m_currentStep != EncryptionStep::inactive; }
    void setEncryptionToggleOn(bool on);
    // Encryption is on, or may be while the keyring is asked; false in the steps of a set-up under way.
    bool isEncryptionOn() const;
    // The one-line status under the wizard's title.
    QString statusLine() const;

    // Asks the keyring whether encryption is really active and shows what it found, unless a step was set meanwhile.
    // The construction starts it; tests await it.
    QCoro::Task<void> refreshState();

    void setStep(EncryptionStep step);
    Q_INVOKABLE void setStepName(const QString& step);
    // Turning the switch off while active: after the owner's confirmation the keys and the flag are removed and
    // every file is uploaded again, in the clear; a refused confirmation changes nothing.
    QCoro::Task<void> requestDisableEncryption();
    // The password step's "Next": a new key in memory, its document and its words.
    QCoro::Task<void> createMasterPassword();
    // "Enable Encryption": stores the document, then saves the key and sets the flag, then has every file uploaded
    // again.
    QCoro::Task<void> finishSetup(std::shared_ptr<GoogleAuthService> authService);
    // "Restore Data": fetches the document and restores the key from the typed words.
    QCoro::Task<void> recoverFromPhrase(std::shared_ptr<GoogleAuthService> authService);
    // The words on the clipboard, joined by single spaces, removed again after a minute if still there.
    Q_INVOKABLE void copyRecoveryPhrase();
    // Back to inactive, the wizard's fields wiped; keys are deleted only after a confirmed switch-off.
    void reset();

    // The view's buttons: the same operations, started and not awaited.
    Q_INVOKABLE void startCreateMasterPassword();
    Q_INVOKABLE void startFinishSetup();
    Q_INVOKABLE void startRecoverFromPhrase();

Q_SIGNALS:
    void currentStepChanged();
    void isProcessingChanged();
    void errorMessageChanged();
    void passwordsChanged();
    void hasSavedPhraseChanged();
    void recoveryTextChanged();
    void recoveryPhraseChanged();

private:
    struct Access;
    static QCoro::Task<Access> obtainAccess(EncryptionServices services, StorageProviderIdentifier provider,
        std::shared_ptr<GoogleAuthService> authService, bool recovering);
    static QCoro::Task<void> storeDocument(EncryptionServices services, KeyLifecycleManager::PendingEncryption pending,
        std::shared_ptr<GoogleAuthService> authService);
    static QCoro::Task<void> saveKey(KeyLifecycleManager* keys, KeyLifecycleManager::PendingEncryption pending);
    // The active provider's document, into `document`.
    static QCoro::Task<void> fetchDocument(
        EncryptionServices services, std::shared_ptr<GoogleAuthService> authService, EncryptionConfig* document);
    static QCoro::Task<void> restoreKey(KeyLifecycleManager* keys, QStringList words, EncryptionConfig document);
    static QCoro::Task<void> clearClipboardLater(
        EncryptionServices services, QString copied, CancellationToken cancellation);
    void detach(QCoro::Task<void> task, const QString& what);
    // True when the user left the step an answer belongs to: the step changed since `changesBefore` was read.
    static bool leftStep(const QPointer<EncryptionViewModel>& self, quint64 changesBefore);
    void failFinishing(std::exception_ptr error);
    void failSavingKey(std::exception_ptr error);
    void handleRecoveryError(std::exception_ptr error);
    void markActive();
    void setProcessing(bool processing);
    void setErrorMessage(std::optional<QString> message);
    void setRecoveryPhrase(QStringList words);
    void wipeSecrets();
    std::shared_ptr<GoogleAuthService> googleAuthService() const;

    EncryptionServices m_services;
    EncryptionStep m_currentStep = EncryptionStep::inactive;
    bool m_isProcessing = false;
    std::optional<QString> m_errorMessage;
    QString m_password;
    QString m_confirmPassword;
    bool m_hasSavedPhrase = false;
    QString m_recoveryText;
    QStringList m_recoveryPhrase;
    std::optional<KeyLifecycleManager::PendingEncryption> m_pending;
    // Counts steps set by the user or a finished operation; the start-up check shows `active` only if none came.
    quint64 m_stepChanges = 0;
    std::optional<CancellationToken> m_clipboardCancellation;
};

} // namespace tarnwick
