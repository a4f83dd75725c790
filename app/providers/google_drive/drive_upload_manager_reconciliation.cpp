// The launch-time import of a legacy upload-state file and the reconciliation of interrupted uploads with Drive.

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_temporary_copy.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/notifications/app_notification_names.h"
#include "core/clock.h"
#include "core/core_tarnwick_constants.h"
#include "core/platform/notification_center.h"
#include "core/uploads/internet_date_time.h"
#include "core/uploads/reconciliation_helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QVariantList>

namespace tarnwick {

namespace {

using UploadState = ResumableUploadStateStore::UploadState;

constexpr int failedAttemptCap = CoreTarnwickConstants::maxFailedAttempts;
constexpr int offsetQueryAttempts = 3;
const auto cooldown = std::chrono::seconds(qint64(CoreTarnwickConstants::failedAttemptCooldown));

std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= -9.2e18 && number <= 9.2e18))
        return std::nullopt;
    return static_cast<qint64>(number);
}

UploadState legacyState(const QString& key, const QJsonObject& entry, const QDateTime& now)
{
    UploadState state;
    state.filePath = key;
    state.fileSize = jsonInteger(entry.value(QStringLiteral("fileSize"))).value_or(0);
    state.uploadedOffset = jsonInteger(entry.value(QStringLiteral("uploadedOffset"))).value_or(0);
    const QJsonValue session = entry.value(QStringLiteral("sessionURLString"));
    if (session.isString())
        state.sessionURLString = session.toString();
    const QJsonValue saved = entry.value(QStringLiteral("lastSaved"));
    state.lastSaved = saved.isString() ? InternetDateTime::parse(saved.toString()).value_or(now) : now;
    if (const std::optional<qint64> attempts = jsonInteger(entry.value(QStringLiteral("failedAttempts"))))
        state.failedAttempts = static_cast<int>(std::clamp<qint64>(*attempts, 0, std::numeric_limits<int>::max()));
    return state;
}

std::optional<QString> bookkeepingFile()
{
    const std::optional<QString> root = DriveUploadManager::appSupportRoot();
    if (!root)
        return std::nullopt;
    return ReconciliationHelpers::uploadsFileURL(*root);
}

void logDebug(const QString& message)
{
    AppLogger::log(QStringLiteral("[DriveUploadManager] ") + message, LogLevel::Debug);
}

} // namespace

std::optional<QString> DriveUploadManager::findLegacyUploadsFile()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return std::nullopt;
    const QString own = QFileInfo(ResumableUploadStateStore::shared().fileURL()).absoluteFilePath();
    const QStringList candidates { data + QStringLiteral("/Tarnwick/uploads.json"),
        data + u'/' + BackupConstants::mainAppBundleIdentifier() + QStringLiteral("/uploads.json"),
        data + QStringLiteral("/uploads.json") };
    for (const QString& candidate : candidates) {
        // Without a shared container the store itself lives in the first of these places: it is no legacy file.
        if (QFileInfo(candidate).absoluteFilePath() == own)
            continue;
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

void DriveUploadManager::migrateLegacyUploadsFile()
{
    const std::optional<QString> legacy = findLegacyUploadsFile();
    if (!legacy || !QFileInfo::exists(*legacy))
        return;
    AppLogger::log(QStringLiteral("[DriveUploadManager] Found legacy Sandbox data. Migrating to Group Container..."),
        LogLevel::Info);
    QFile file(*legacy);
    if (!file.open(QIODevice::ReadOnly)) {
        AppLogger::log(QStringLiteral("[DriveUploadManager] Migration failed: ") + file.errorString(), LogLevel::Error);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    if (parseError.error != QJsonParseError::NoError) {
        AppLogger::log(
            QStringLiteral("[DriveUploadManager] Migration failed: ") + parseError.errorString(), LogLevel::Error);
        return;
    }
    const QJsonValue uploads = document.object().value(QStringLiteral("uploads"));
    if (!document.isObject() || !uploads.isObject())
        return;
    const QDateTime now = Clock::shared().now();
    const QJsonObject entries = uploads.toObject();
    int imported = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isObject())
            continue;
        ResumableUploadStateStore::shared().save(legacyState(it.key(), it.value().toObject(), now));
        ++imported;
    }
    AppLogger::log(QStringLiteral("[DriveUploadManager] Migration successful. Imported ") + QString::number(imported)
            + QStringLiteral(" items."),
        LogLevel::Info);
    QFile::remove(*legacy);
}

QCoro::Task<void> DriveUploadManager::reconcilePersistedUploads()
{
    if (VaultManager::activeProvider() != StorageProviderIdentifier::googleDrive) {
        logDebug(QStringLiteral("reconcilePersistedUploads: Skipping (current provider is not Google Drive)"));
        co_return;
    }
    const std::optional<QString> bookkeeping = bookkeepingFile();
    const QHash<QString, UploadState> snapshot = ResumableUploadStateStore::shared().allStates();
    QStringList removals;
    QVariantList refreshed;

    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        const QString key = it.key();
        const UploadState state = it.value();
        if (!state.sessionURLString)
            continue;
        const int ownAttempts = state.failedAttempts.value_or(0);
        if (ownAttempts >= failedAttemptCap) {
            AppLogger::log(QStringLiteral("[DriveUploadManager] reconcile: removing zombie entry for ") + key
                    + QStringLiteral(" (failedAttempts=") + QString::number(ownAttempts) + u')',
                LogLevel::Warn);
            removals.append(key);
            continue;
        }
        if (DriveTemporaryCopy::isOwnEncryptedCopy(key)) {
            AppLogger::log(QStringLiteral("[DriveUploadManager] reconcile: purging zombie temporary .enc file ") + key,
                LogLevel::Info);
            removals.append(key);
            QFile::remove(key);
            continue;
        }
        if (!QFileInfo::exists(key) || key.startsWith(QStringLiteral("/test/"))
            || key.contains(QStringLiteral("/test/small"))) {
            removals.append(key);
            continue;
        }

        std::optional<qint64> serverOffset;
        bool probed = false;
        if (!ReconciliationHelpers::isValidSessionURL(*state.sessionURLString)) {
            logDebug(QStringLiteral("reconcile: invalid session URL for ") + key
                + QStringLiteral(", incrementing failedAttempts"));
            if (bookkeeping)
                ReconciliationHelpers::incrementFailedAttempts(*bookkeeping, key);
        } else if (bookkeeping && !ReconciliationHelpers::shouldRetry(*bookkeeping, key, failedAttemptCap, cooldown)) {
            logDebug(QStringLiteral("reconcile: skipping probe for ") + key
                + QStringLiteral(" due to failedAttempts cap and TTL not expired"));
        } else if (bookkeeping) {
            auto querying = ReconciliationHelpers::queryUploadedOffsetWithRetry(
                *state.sessionURLString, state.fileSize, offsetQueryAttempts);
            serverOffset = co_await std::move(querying);
            probed = serverOffset.has_value();
        }

        if (!probed) {
            logDebug(QStringLiteral("reconcile: probe failed for ") + key);
            const std::optional<int> count
                = bookkeeping ? ReconciliationHelpers::incrementFailedAttempts(*bookkeeping, key) : std::nullopt;
            if (count && *count >= failedAttemptCap) {
                AppLogger::log(QStringLiteral("[DriveUploadManager] reconcile: marking ") + key
                        + QStringLiteral(" as permanently failed after ") + QString::number(*count)
                        + QStringLiteral(" attempts. Removing from store."),
                    LogLevel::Info);
                removals.append(key);
            }
            continue;
        }
        if (*serverOffset == state.uploadedOffset) {
            logDebug(QStringLiteral("reconcile: no change for ") + key + QStringLiteral(" offset=")
                + QString::number(*serverOffset));
            continue;
        }
        AppLogger::log(QStringLiteral("[DriveUploadManager] reconcile: serverNext=") + QString::number(*serverOffset)
                + QStringLiteral(" persisted=") + QString::number(state.uploadedOffset) + QStringLiteral(" for ") + key,
            LogLevel::Info);
        saveOffsetToSharedStore(key, *serverOffset);
        refreshed.append(QVariantMap { { QStringLiteral("filePath"), key },
            { QStringLiteral("sessionURLString"), *state.sessionURLString },
            { QStringLiteral("uploadedOffset"), *serverOffset }, { QStringLiteral("fileSize"), state.fileSize } });
    }

    if (!removals.isEmpty()) {
        ResumableUploadStateStore::shared().removeStates(removals);
        AppLogger::log(QStringLiteral("[DriveUploadManager] reconcile: batched removed ")
                + QString::number(removals.size()) + QStringLiteral(" zombie entries"),
            LogLevel::Info);
    }
    NotificationCenter::defaultCenter().post(AppNotificationNames::uploadManagerDidReconcilePersistedUploads(),
        { { QStringLiteral("entries"), refreshed } });
    logDebug(QStringLiteral("reconcilePersistedUploads complete entries=") + QString::number(refreshed.size()));
}

void DriveUploadManager::saveOffsetToSharedStore(const QString& filePath, qint64 offset)
{
    ResumableUploadStateStore& store = ResumableUploadStateStore::shared();
    std::optional<UploadState> state = store.state(filePath);
    if (!state)
        return;
    state->uploadedOffset = offset;
    state->lastSaved = Clock::shared().now();
    store.save(*state);
    logDebug(QStringLiteral("Saved offset ") + QString::number(offset) + QStringLiteral(" to SHARED store for: ")
        + filePath);
}

} // namespace tarnwick
