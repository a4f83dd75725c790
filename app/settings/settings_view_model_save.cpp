// The save of the settings window: every value written back with its clamps, and the active account settled
// (AccountSettlement) with the provider the window shows.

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

// Save turns the window's choices into numbers (thresholdToSave, maxUploadsToSave) and writes them
// with writeWorkingCopy. It then settles the shown provider through AccountSettlement, and
// handOverAfterSave brings the window in line with the result. A save starts at once only when the
// shown provider is already the active one; otherwise it waits for confirmProviderSwitch. A
// successful sign-in takes the same write and hand-over path through accountConnected, without a
// new settlement. After settling, the announcement and the close action run only in the order
// shown, so "Settings saved" appears before the settlement's message.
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
    // A preset tag is itself the byte count.
    if (m_selectedThresholdTag != customTag)
        return m_selectedThresholdTag;
    // A custom value shown as loaded keeps its exact bytes: the text is rounded to two decimals.
    if (settings_text::trimHorizontal(m_customThresholdMiB) == settings_text::thresholdText(m_originalThresholdBytes))
        return m_originalThresholdBytes;
    // Text that cannot be parsed falls back to defaultThresholdBytes.
    return settings_text::thresholdBytes(m_customThresholdMiB).value_or(defaultThresholdBytes);
}

qint64 SettingsViewModel::maxUploadsToSave() const
{
    if (m_selectedMaxUploadsTag != customTag)
        return m_selectedMaxUploadsTag;
    // "4" saves 4. "0", "-2" or "abc" save defaultMaxUploads.
    const std::optional<qint64> value = settings_text::wholeNumber(m_customMaxUploads);
    return value && *value >= 1 ? *value : defaultMaxUploads;
}

void SettingsViewModel::writeWorkingCopy(qint64 threshold, qint64 maxUploads)
{
    SharedDefaults& defaults = m_services.defaults();
    defaults.setValue(QStringLiteral("app.dateFormat"), m_selectedFormat);
    defaults.setValue(QStringLiteral("app.resumableThresholdBytes"), threshold);
    defaults.setValue(QStringLiteral("app.maxConcurrentUploads"), maxUploads);
    // Values are forced into the accepted sets and ranges. A Box upload limit of 15 becomes 10, a
    // large-file threshold of 5 becomes 20, and a buffer of 15 becomes 10. A Dropbox limit of 0
    // becomes 1. A commit rate other than "batch" becomes "immediate", and an unknown interval
    // becomes "monthly".
    const bool knownBuffer = m_boxMemoryBufferMB == 5 || m_boxMemoryBufferMB == 10 || m_boxMemoryBufferMB == 20;
    const QString interval = m_dropboxDeepIntegrityCheckInterval;
    QVariantMap values {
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
    };
    QStringList removals;
    // The secondary provider is either written or removed in the same apply call as the other
    // values.
    if (m_secondaryStorageProviderID)
        values.insert(QString::fromLatin1(secondaryStorageProviderKey), m_secondaryStorageProviderID->rawValue());
    else
        removals.append(QString::fromLatin1(secondaryStorageProviderKey));
    defaults.apply(values, removals);
    UploadSettings::setChunkSizeKB(m_tempChunkSizeKB);
    UploadSettings::setMaxUploadRetries(m_tempMaxRetries);
    UploadSettings::setUploadBaseRetryDelay(m_tempBaseRetryDelay);
    UploadSettings::setMaxConcurrentPerHost(m_tempMaxConcurrentPerHost);
    UploadSettings::setRevisionRetentionKeepRecent(m_tempRevisionRetention);
    m_services.post(QStringLiteral("NSUserDefaultsDidChangeNotification"));
    defaults.setValue(QStringLiteral("app.ignoredPatterns"), settings_text::ignoredPatterns(m_localIgnoredPatterns));
}

void SettingsViewModel::showEncryptionStep(const AccountSettlement::Result& settled)
{
    // Any other outcome leaves the encryption step as it was.
    if (settled.outcome == AccountSettlement::Outcome::swappedOn)
        m_encryptionModel->setStep(EncryptionViewModel::EncryptionStep::active);
    else if (settled.outcome == AccountSettlement::Outcome::turnedOff)
        m_encryptionModel->setStep(EncryptionViewModel::EncryptionStep::inactive);
}

// The account was settled: the window follows it and says so.
void SettingsViewModel::handOverAfterSave(const AccountSettlement::Result& settled, qint64 threshold, qint64 maxUploads)
{
    // The last-disconnected provider is kept only when the settlement left a dormant vault.
    m_currentStorageProviderID = settled.current;
    showEncryptionStep(settled);
    if (settled.outcome != AccountSettlement::Outcome::dormantVault)
        m_lastDisconnectedProviderID.reset();
    m_services.defaults().synchronize();
    // The saved upload limit is fed back to the model, so the window shows the value that was
    // actually stored after clamping.
    setMaxUploadsFromSaved(maxUploads);
    changed();
    AppLogger::log(QStringLiteral("[Settings] saved maxConcurrentUploads=") + QString::number(maxUploads)
            + QStringLiteral(", resumableThreshold=") + QString::number(threshold) + QStringLiteral(", chunkKB=")
            + QString::number(UploadSettings::chunkSizeKB()) + QStringLiteral(", retries=")
            + QString::number(UploadSettings::maxUploadRetries()),
        LogLevel::Debug);
    // Before the settlement's own message, which would otherwise be replaced at once.
    m_services.messages().show(QStringLiteral("Settings saved"), true, 2.0);
    Q_EMIT connectionChanged();
}

void SettingsViewModel::accountConnected(const AccountSettlement::Result& settled)
{
    // A sign-in saves the window's edits with the account, as Save does.
    const qint64 threshold = thresholdToSave();
    const qint64 maxUploads = maxUploadsToSave();
    writeWorkingCopy(threshold, maxUploads);
    handOverAfterSave(settled, threshold, maxUploads);
    // A sign-in closes the window the same way a save does.
    m_closeAction();
}

QCoro::Task<void> SettingsViewModel::saveSettings(
    std::optional<StorageProviderIdentifier> previousProvider, bool reactivatingDormantVault)
{
    QPointer<SettingsViewModel> self(this);
    SettingsServices services = m_services;
    const qint64 threshold = thresholdToSave();
    const qint64 maxUploads = maxUploadsToSave();
    writeWorkingCopy(threshold, maxUploads);
    // With no previousProvider, the currently active provider counts as the previous one. Both
    // callers in this file pass nullopt and false.
    const AccountSettlement::Change change { previousProvider.value_or(services.activeProvider()),
        m_currentStorageProviderID, std::nullopt, reactivatingDormantVault, m_lastDisconnectedProviderID };
    // Settled even when the window goes meanwhile: the user asked for it.
    auto settling = AccountSettlement::settle(services, change);
    const AccountSettlement::Result settled = co_await std::move(settling);
    if (self)
        self->handOverAfterSave(settled, threshold, maxUploads);
    // The announcement comes after handOverAfterSave's "Settings saved", so the settlement's
    // message is the one left showing.
    AccountSettlement::announce(services, settled);
    if (self)
        self->m_closeAction();
}

} // namespace tarnwick
