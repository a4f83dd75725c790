// The save of the settings window: every value written back with its clamps, the active provider and vault moved,
// the encryption state settled for a changed provider, and the rest of the application told.

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/services/app_logger.h"
#include "app/services/messages/global_message_manager.h"
#include "app/settings/encryption_view_model.h"
#include "app/settings/settings_text_rules.h"
#include "app/settings/settings_view_model.h"
#include "app/settings/upload_settings.h"
#include "core/platform/shared_defaults.h"

#include <QPointer>

#include <algorithm>

namespace tarnwick {

namespace {

void logInfo(const QString& message)
{
    AppLogger::log(QStringLiteral("[SettingsViewModel] ") + message, LogLevel::Info);
}

} // namespace

void SettingsViewModel::requestSave()
{
    if (m_services.activeProvider() == m_currentStorageProviderID) {
        detach(saveSettings(std::nullopt, false), QStringLiteral("saving the settings"));
        return;
    }
    setShowProviderSwitchConfirmation(true);
}

void SettingsViewModel::confirmProviderSwitch()
{
    setShowProviderSwitchConfirmation(false);
    detach(saveSettings(std::nullopt, false), QStringLiteral("saving the settings"));
}

void SettingsViewModel::cancel()
{
    setConnecting(false);
    m_closeAction();
}

qint64 SettingsViewModel::thresholdToSave() const
{
    if (m_selectedThresholdTag != customTag)
        return m_selectedThresholdTag;
    // A custom value shown as loaded keeps its exact bytes: the text is rounded to two decimals.
    if (settings_text::trimHorizontal(m_customThresholdMiB) == settings_text::thresholdText(m_originalThresholdBytes))
        return m_originalThresholdBytes;
    return settings_text::thresholdBytes(m_customThresholdMiB).value_or(defaultThresholdBytes);
}

qint64 SettingsViewModel::maxUploadsToSave() const
{
    if (m_selectedMaxUploadsTag != customTag)
        return m_selectedMaxUploadsTag;
    const std::optional<qint64> value = settings_text::wholeNumber(m_customMaxUploads);
    return value && *value >= 1 ? *value : defaultMaxUploads;
}

void SettingsViewModel::writeTransferSettings(qint64 threshold, qint64 maxUploads)
{
    SharedDefaults& defaults = m_services.defaults();
    defaults.setValue(QStringLiteral("app.dateFormat"), m_selectedFormat);
    defaults.setValue(QStringLiteral("app.resumableThresholdBytes"), threshold);
    defaults.setValue(QStringLiteral("app.maxConcurrentUploads"), maxUploads);
    const bool knownBuffer = m_boxMemoryBufferMB == 5 || m_boxMemoryBufferMB == 10 || m_boxMemoryBufferMB == 20;
    const QString interval = m_dropboxDeepIntegrityCheckInterval;
    defaults.apply({
        { QStringLiteral("app.directoryConcurrentUploads"), qint64(m_directoryConcurrentUploads) },
        { QStringLiteral("app.box.maxConcurrentUploads"), qint64(std::clamp(m_boxMaxConcurrentUploads, 1, 10)) },
        { QStringLiteral("app.box.errorRecoveryAttempts"), qint64(m_boxErrorRecoveryAttempts) },
        { QStringLiteral("app.box.largeFileThresholdMB"), qint64(std::clamp(m_boxLargeFileThresholdMB, 20, 100)) },
        { QStringLiteral("app.box.memoryBufferMB"), qint64(knownBuffer ? m_boxMemoryBufferMB : 10) },
        { QStringLiteral("app.dropbox.parallelTransferLimit"),
            qint64(std::clamp(m_dropboxParallelTransferLimit, 1, 30)) },
        { QStringLiteral("app.dropbox.smallFileOptimization"), m_dropboxSmallFileOptimization },
        { QStringLiteral("app.dropbox.commitRate"),
            m_dropboxCommitRate == u"batch" ? m_dropboxCommitRate : QStringLiteral("immediate") },
        { QStringLiteral("app.dropbox.deepIntegrityCheckInterval"),
            interval == u"off" || interval == u"weekly" || interval == u"monthly" ? interval
                                                                                  : QStringLiteral("monthly") },
    });
    UploadSettings::setChunkSizeKB(m_tempChunkSizeKB);
    UploadSettings::setMaxUploadRetries(m_tempMaxRetries);
    UploadSettings::setUploadBaseRetryDelay(m_tempBaseRetryDelay);
    UploadSettings::setMaxConcurrentPerHost(m_tempMaxConcurrentPerHost);
    UploadSettings::setRevisionRetentionKeepRecent(m_tempRevisionRetention);
    m_services.post(QStringLiteral("NSUserDefaultsDidChangeNotification"));
    defaults.setValue(QStringLiteral("app.ignoredPatterns"), settings_text::ignoredPatterns(m_localIgnoredPatterns));
}

// What a save does to the encryption flag, decided before anything about the account is written.
struct SettingsViewModel::EncryptionSettlement {
    enum class Outcome { unchanged, reconnectedAfterDisconnect, dormantVault, keyExists, swappedOn, turnedOff };
    StorageProviderIdentifier previous;
    StorageProviderIdentifier current;
    Outcome outcome = Outcome::unchanged;
    // Nothing: the flag stays as it is.
    std::optional<bool> flag;
    bool wasEnabled = false;
};

// Keys are kept per provider: each one decrypts what already lies in its own cloud, so a switch never deletes one.
// The flag is global, so a change of provider hands it the new provider's own state: on exactly when that provider
// has its key. A flag left on for a provider without a key would stop every later backup of it.
QCoro::Task<SettingsViewModel::EncryptionSettlement> SettingsViewModel::settleEncryption(
    StorageProviderIdentifier previous, bool reactivatingDormantVault)
{
    using Outcome = EncryptionSettlement::Outcome;
    EncryptionSettlement settlement { previous, m_currentStorageProviderID, Outcome::unchanged, std::nullopt,
        m_services.keys().isEncryptionEnabled() };
    auto asking = m_services.hasMasterKey(settlement.current);
    const bool hasKey = co_await std::move(asking);
    const bool switched = previous != settlement.current;
    if (switched)
        settlement.flag = hasKey;
    const bool flagStays = !settlement.flag || *settlement.flag == settlement.wasEnabled;
    if (flagStays && m_lastDisconnectedProviderID && *m_lastDisconnectedProviderID == settlement.current)
        settlement.outcome = Outcome::reconnectedAfterDisconnect;
    else if (flagStays && reactivatingDormantVault)
        settlement.outcome = Outcome::dormantVault;
    else if (settlement.wasEnabled && hasKey)
        settlement.outcome = Outcome::keyExists;
    else if (switched)
        settlement.outcome = hasKey ? Outcome::swappedOn : Outcome::turnedOff;
    co_return settlement;
}

// The provider, its vault and the encryption flag go to disk in one write: a process that stops at any point leaves
// either the previous account with its encryption state or the new one with its own.
void SettingsViewModel::writeActiveAccount(
    const EncryptionSettlement& settlement, const std::optional<QString>& connectedVault)
{
    VaultManager& vaults = m_services.vaults();
    const std::optional<QString> vault = connectedVault ? connectedVault : vaults.connectedVaultUID(settlement.current);
    QVariantMap values {
        { QString::fromLatin1(storageProviderKey), settlement.current.rawValue() },
        { VaultManager::activeVaultKey, vault.value_or(QString()) },
    };
    QStringList removals;
    if (m_secondaryStorageProviderID)
        values.insert(QString::fromLatin1(secondaryStorageProviderKey), m_secondaryStorageProviderID->rawValue());
    else
        removals.append(QString::fromLatin1(secondaryStorageProviderKey));
    if (settlement.flag)
        values.insert(QString(KeyLifecycleManager::encryptionEnabledKey), *settlement.flag);
    m_services.defaults().apply(values, removals);
    if (vault && settlement.current == StorageProviderIdentifier::googleDrive)
        vaults.removeLegacyGoogleVault(*vault);
}

bool SettingsViewModel::announceEncryptionSettlement(const EncryptionSettlement& settlement)
{
    using Outcome = EncryptionSettlement::Outcome;
    const QString current = settlement.current.rawValue();
    switch (settlement.outcome) {
    case Outcome::unchanged:
    case Outcome::reconnectedAfterDisconnect:
        break;
    case Outcome::dormantVault:
        logInfo(QStringLiteral("Reactivating dormant vault ") + m_services.vaults().activeVaultUID()
            + QStringLiteral("; encryption state preserved."));
        break;
    case Outcome::keyExists:
        logInfo(QStringLiteral("Encryption key exists for ") + current
            + QStringLiteral("; preserving encryption state (reconnection detected)."));
        break;
    case Outcome::swappedOn:
        m_encryptionModel->setStep(EncryptionViewModel::EncryptionStep::active);
        logInfo(QStringLiteral("Swapped from ") + settlement.previous.rawValue() + QStringLiteral(" to ") + current
            + QStringLiteral("; encryption keys preserved for both providers."));
        logInfo(QStringLiteral("Reconnected to ") + current + QStringLiteral("; encryption state preserved."));
        break;
    case Outcome::turnedOff:
        m_encryptionModel->setStep(EncryptionViewModel::EncryptionStep::inactive);
        logInfo(QStringLiteral("Primary provider changed from ") + settlement.previous.rawValue()
            + QStringLiteral(" to ") + current
            + QStringLiteral("; encryption is off for the new provider; the previous provider's key is kept."));
        break;
    }
    if (settlement.outcome != Outcome::dormantVault)
        m_lastDisconnectedProviderID.reset();
    // Only a switch that really turned encryption off says so.
    return settlement.outcome == Outcome::turnedOff && settlement.wasEnabled;
}

void SettingsViewModel::handOverAfterSave(qint64 threshold, qint64 maxUploads, bool encryptionTurnedOff)
{
    m_services.defaults().synchronize();
    setMaxUploadsFromSaved(maxUploads);
    changed();
    AppLogger::log(QStringLiteral("[Settings] saved maxConcurrentUploads=") + QString::number(maxUploads)
            + QStringLiteral(", resumableThreshold=") + QString::number(threshold) + QStringLiteral(", chunkKB=")
            + QString::number(UploadSettings::chunkSizeKB()) + QStringLiteral(", retries=")
            + QString::number(UploadSettings::maxUploadRetries()),
        LogLevel::Debug);
    m_services.messages().show(QStringLiteral("Settings saved"), true, 2.0);
    // After "Settings saved", which would otherwise replace it at once.
    if (encryptionTurnedOff)
        m_services.messages().show(
            QStringLiteral("Encryption was turned off because your backup location changed. You can turn it back on "
                           "in Settings to encrypt backups to the new location. Your existing backup bookmarks are no "
                           "longer linked to the cloud—you won't be able to delete those files from the app (use God "
                           "Mode to remove bookmarks only)."),
            true, 2.5);
    m_services.post(QStringLiteral("storageProviderDidChange"));
    Q_EMIT connectionChanged();
    m_closeAction();
}

QCoro::Task<void> SettingsViewModel::saveSettings(std::optional<StorageProviderIdentifier> previousProvider,
    bool reactivatingDormantVault, std::optional<QString> connectedVault)
{
    QPointer<SettingsViewModel> self(this);
    const qint64 threshold = thresholdToSave();
    const qint64 maxUploads = maxUploadsToSave();
    writeTransferSettings(threshold, maxUploads);
    const StorageProviderIdentifier previous = previousProvider.value_or(m_services.activeProvider());
    auto settling = settleEncryption(previous, reactivatingDormantVault);
    const EncryptionSettlement settlement = co_await std::move(settling);
    if (!self)
        co_return;
    writeActiveAccount(settlement, connectedVault);
    const bool encryptionTurnedOff = announceEncryptionSettlement(settlement);
    handOverAfterSave(threshold, maxUploads, encryptionTurnedOff);
}

} // namespace tarnwick
