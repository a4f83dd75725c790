// The single-file upload of the backup driver: skip of unchanged files, encryption, the re-link of a lost mapping,
// the upload with its time-out and stall watch, and the outcome.

#include "app/engine/backup/default_backup_driver.h"

#include "app/encryption/encryption_unavailable_error.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/temp_file_encryptor.h"
#include "app/engine/backup/remote_item_check.h"
#include "app/engine/backup/upload_checks.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "core/cancellation_token.h"
#include "core/clock.h"
#include "core/file_system_error.h"
#include "core/local_file_stat.h"
#include "core/sleeper.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QUrl>
#include <QtConcurrent>

#include <atomic>
#include <mutex>

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds stallCheckInterval = 30s;
constexpr qint64 stallThresholdSeconds = 300;

void removeRow(const QString& canonicalPath, const QString& relativeTo, const QString& rootID)
{
    FileMappingStore::shared().removeMapping(canonicalPath, relativeTo, rootID, false);
}

// What the upload, its progress handler and its stall watch share; the handler may be called on any thread.
struct UploadProgressCell {
    std::atomic<qint64> lastProgressMs { 0 };
    std::atomic<double> lastFraction { 0.0 };
};

// The first of the upload and its time-out to finish.
struct UploadRace {
    std::mutex mutex;
    bool decided = false;
    std::optional<QString> remoteID;
    std::exception_ptr error;
    QPromise<void> promise;

    void decide(std::optional<QString> id, std::exception_ptr failure)
    {
        std::lock_guard lock(mutex);
        if (decided)
            return;
        decided = true;
        remoteID = std::move(id);
        error = std::move(failure);
        promise.finish();
    }
};

QCoro::Task<void> runUploadInto(std::shared_ptr<UploadRace> race, QCoro::Task<QString> upload)
{
    try {
        QString remoteID = co_await std::move(upload);
        race->decide(std::move(remoteID), nullptr);
    } catch (...) {
        race->decide(std::nullopt, std::current_exception());
    }
}

// Fails the race once the upload went the time-out without progress, counted from its last report or from
// `startedMs`, whichever is later.
QCoro::Task<void> runTimeoutInto(std::shared_ptr<UploadRace> race, std::shared_ptr<const UploadProgressCell> cell,
    qint64 startedMs, CancellationToken cancellation)
{
    const std::chrono::milliseconds timeout = DefaultBackupDriver::uploadTimeout;
    for (;;) {
        const qint64 lastProgressMs = std::max(cell->lastProgressMs.load(), startedMs);
        const std::chrono::milliseconds idle(Clock::shared().now().toMSecsSinceEpoch() - lastProgressMs);
        if (idle >= timeout)
            break;
        auto waiting = Sleeper::shared().sleepCancellable(timeout - idle, cancellation);
        co_await std::move(waiting);
        if (cancellation.isCancelled())
            co_return;
    }
    race->decide(std::nullopt,
        std::make_exception_ptr(TarnwickError::networkFailure(QStringLiteral("Upload timeout - no completion after ")
            + QString::number(static_cast<double>(timeout.count()) / 1000.0) + QStringLiteral("s"))));
}

QCoro::Task<void> watchForStall(std::shared_ptr<UploadProgressCell> cell, QString name, CancellationToken cancellation)
{
    while (!cancellation.isCancelled()) {
        auto waiting = Sleeper::shared().sleepCancellable(stallCheckInterval, cancellation);
        co_await std::move(waiting);
        if (cancellation.isCancelled())
            co_return;
        const qint64 idleSeconds = (Clock::shared().now().toMSecsSinceEpoch() - cell->lastProgressMs.load()) / 1000;
        if (idleSeconds > stallThresholdSeconds) {
            AppLogger::log(QStringLiteral("[BackupDriver] Upload stalled - no progress for ")
                    + QString::number(idleSeconds) + QStringLiteral("s, file: ") + name,
                LogLevel::Warn);
        }
    }
}

void send(const DefaultBackupDriver::ProgressSink& progress, ProgressEvent::Value value)
{
    if (progress)
        progress(ProgressEvent { std::move(value) });
}

} // namespace

std::chrono::milliseconds DefaultBackupDriver::uploadTimeout = 600s;

std::optional<QString> UploadTarget::remoteID() const
{
    if (const auto* existing = std::get_if<Existing>(&value))
        return existing->remoteID;
    if (const auto* relinked = std::get_if<Relinked>(&value))
        return relinked->remoteID;
    return std::nullopt;
}

std::optional<QString> UploadTarget::etag() const
{
    if (const auto* existing = std::get_if<Existing>(&value))
        return existing->etag;
    return std::nullopt;
}

QCoro::Task<UploadTarget> DefaultBackupDriver::relinkMissingRemote(QString canonicalPath, QString relativeTo,
    QString rootID, QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider, bool skipMapping)
{
    const QString provider = m_storageDriver->providerID().rawValue();
    if (!skipMapping) {
        auto looking = FileMappingStore::shared().mappingAsync(canonicalPath, relativeTo, rootID);
        const std::optional<FileMapping> row = co_await std::move(looking);
        if (row && row->providerID == provider) {
            auto validating = m_storageDriver->storageProvider().validate(row->driveFileID, tokenProvider);
            auto checking = RemoteItemCheck::answerOf(std::move(validating));
            const RemoteItemCheck::Answer answer = co_await std::move(checking);
            // A check without a definite answer keeps the recorded file: a new one beside it would be a copy.
            if (answer.state != RemoteItemCheck::State::gone)
                co_return UploadTarget { UploadTarget::Existing { row->driveFileID, row->etag } };
            AppLogger::log(QStringLiteral("[BackupDriver] Local mapping points to missing remote file for ") + name
                    + QStringLiteral("; searching cloud"),
                LogLevel::Warn);
            removeRow(canonicalPath, relativeTo, rootID);
        }
    }
    try {
        auto finding = m_storageDriver->storageProvider().findChild(name, parentID, tokenProvider);
        const std::optional<QString> found = co_await std::move(finding);
        if (found)
            co_return UploadTarget { UploadTarget::Relinked { *found } };
    } catch (...) {
        AppLogger::log(QStringLiteral("[BackupDriver] Cloud re-link search failed for ") + name + QStringLiteral(": ")
                + describeCurrentException(),
            LogLevel::Warn);
    }
    co_return UploadTarget {};
}

QCoro::Task<void> DefaultBackupDriver::uploadFile(QString filePath, std::optional<ResourceValues> resourceValues,
    QString parentID, QString relativeTo, QString rootID, QStringList ignoredPatterns,
    std::shared_ptr<TokenProvider> tokenProvider, ProgressSink progress,
    std::shared_ptr<UploadSessionState> sessionState)
{
    const QString name = QFileInfo(filePath).fileName();
    if (isIgnoredName(name, ignoredPatterns))
        co_return;
    const QUrl fileURL = QUrl::fromLocalFile(filePath);
    const QString canonical = FileMappingStore::canonicalPath(filePath);
    const QString canonicalRelativeTo = FileMappingStore::canonicalPath(relativeTo);
    const StorageProviderIdentifier providerID = m_storageDriver->providerID();
    const QString provider = providerID.rawValue();
    const std::optional<qint64> size = resourceValues ? resourceValues->fileSize : std::nullopt;
    const std::optional<QDateTime> modificationDate = resourceValues ? resourceValues->modificationDate : std::nullopt;

    // Encryption is decided first: with encryption on and the key out of reach the file must fail, not go up
    // unencrypted.
    std::exception_ptr encryptionFailure;
    bool encrypted = false;
    try {
        encrypted = EncryptionUnavailableError::requiresEncryption(KeyLifecycleManager::shared().encryptionState());
    } catch (...) {
        encryptionFailure = std::current_exception();
    }

    const auto reportFailure = [&](std::exception_ptr error, qint64 uploadSize) {
        if (sessionState)
            sessionState->recordFailure(fileURL, error, uploadSize);
        AppLogger::log(QStringLiteral("[BackupDriver] File upload failed: ") + name + QStringLiteral(" - ")
                + describeException(error),
            LogLevel::Error);
        send(progress, ProgressEvent::FileFailed { fileURL, error, std::nullopt });
    };

    if (!encryptionFailure) {
        auto looking = FileMappingStore::shared().mappingAsync(canonical, canonicalRelativeTo, rootID);
        const std::optional<FileMapping> row = co_await std::move(looking);
        if (row && row->providerID == provider) {
            auto validating = m_storageDriver->storageProvider().validate(row->driveFileID, tokenProvider);
            auto checking = RemoteItemCheck::answerOf(std::move(validating));
            const RemoteItemCheck::Answer answer = co_await std::move(checking);
            // Only a file known to be gone loses its row; one that could not be checked is sent over its record.
            if (answer.state == RemoteItemCheck::State::gone) {
                removeRow(canonical, canonicalRelativeTo, rootID);
            } else if (size && row->lastUploadedSize == size && matchesUploadedModificationTime(modificationDate, *row)
                && row->isEncrypted == encrypted) {
                if (sessionState) {
                    sessionState->addCompleted(1);
                    sessionState->addUnchanged(1);
                    sessionState->recordProgress(canonical, *size, 1.0);
                    sessionState->removeFileProgress(canonical);
                }
                send(progress, ProgressEvent::FileSkipped { fileURL });
                co_return;
            }
        }
    }

    send(progress, ProgressEvent::FileStarted { fileURL });
    if (encryptionFailure) {
        reportFailure(encryptionFailure, size.value_or(0));
        co_return;
    }
    // The size and time the row records are read now, before any of the content is captured (encrypted or sent),
    // and checked again once it went up: a file saved meanwhile is recorded without them and goes up again.
    const std::optional<LocalFileStat> source = LocalFileStat::ofFile(filePath);
    if (!source || !source->isRegularFile()) {
        reportFailure(
            std::make_exception_ptr(FileSystemError(ENOENT, QStringLiteral("The file to upload is gone: ") + filePath)),
            size.value_or(0));
        co_return;
    }

    QString uploadPath = filePath;
    std::function<void()> cleanup;
    if (encrypted) {
        auto looking = FileMappingStore::shared().mappingAsync(canonical, canonicalRelativeTo, rootID);
        const std::optional<FileMapping> row = co_await std::move(looking);
        const QString tempName = row && row->providerID == provider && !row->driveFileID.isEmpty()
            ? QFileInfo(row->driveFileID).fileName()
            : encryptedTempFileName(canonical, rootID);
        try {
            const QFuture<EncryptedCopy> encrypting = QtConcurrent::run(
                [filePath, tempName] { return TempFileEncryptor::shared().encryptToTempFile(filePath, tempName); });
            const EncryptedCopy copy = co_await encrypting;
            uploadPath = copy.path;
            cleanup = copy.cleanup;
        } catch (...) {
            reportFailure(std::current_exception(), size.value_or(0));
            co_return;
        }
    }

    const qint64 uploadSize = source->size;

    auto cell = std::make_shared<UploadProgressCell>();
    cell->lastProgressMs = Clock::shared().now().toMSecsSinceEpoch();
    CancellationToken stallCancellation;
    auto stallWatch = watchForStall(cell, name, stallCancellation);
    Q_UNUSED(stallWatch);

    const ProgressHandler handler
        = [cell, name, canonical, uploadSize, sessionState, progress, fileURL](double fraction) {
              cell->lastProgressMs = Clock::shared().now().toMSecsSinceEpoch();
              if (sessionState)
                  sessionState->recordProgress(canonical, uploadSize, fraction);
              cell->lastFraction = fraction;
              send(progress, ProgressEvent::FileProgress { fileURL, fraction });
          };

    auto relinking = relinkMissingRemote(canonical, canonicalRelativeTo, rootID, name, parentID, tokenProvider, false);
    UploadTarget target = co_await std::move(relinking);
    bool retryAllowed = true;
    for (;;) {
        if (const auto* relinked = std::get_if<UploadTarget::Relinked>(&target.value)) {
            AppLogger::log(QStringLiteral("[BackupDriver] Re-linked remote file by name for ") + name
                    + QStringLiteral(" -> ") + VaultUID::shortened(relinked->remoteID),
                LogLevel::Info);
        }
        auto race = std::make_shared<UploadRace>();
        race->promise.start();
        const QFuture<void> decided = race->promise.future();
        CancellationToken timeoutCancellation;
        CancellationToken uploadCancellation;
        auto uploading = m_storageDriver->storageProvider().uploadFile(uploadPath, parentID, tokenProvider, handler,
            target.remoteID(), target.etag(), encrypted ? std::optional<QString>(name) : std::nullopt,
            uploadCancellation);
        auto uploadRun = runUploadInto(race, std::move(uploading));
        auto timeoutRun = runTimeoutInto(race, cell, Clock::shared().now().toMSecsSinceEpoch(), timeoutCancellation);
        co_await decided;
        // The loser is stopped, and both are awaited: an upload that timed out must not go on reading the file (or
        // its encrypted copy, removed below), report progress after its failure, or finish after the run.
        timeoutCancellation.cancel();
        uploadCancellation.cancel();
        co_await std::move(uploadRun);
        co_await std::move(timeoutRun);

        if (race->remoteID) {
            const QString remoteID = *race->remoteID;
            const std::optional<LocalFileStat> recorded = source->ifStillAt(filePath);
            if (!recorded)
                AppLogger::log(QStringLiteral("[BackupDriver] ") + name
                        + QStringLiteral(" changed while it was uploaded; it goes up again next time"),
                    LogLevel::Info);
            FileMappingStore::shared().save(FileMapping(FileMappingStore::activeVaultUID(), canonical,
                canonicalRelativeTo, rootID, remoteID, provider, Clock::shared().now(), std::nullopt, false,
                recorded ? std::optional<qint64>(recorded->size) : std::nullopt,
                recorded ? std::optional<QDateTime>(recorded->modified()) : std::nullopt, std::nullopt, std::nullopt,
                encrypted));
            if (sessionState) {
                if (cell->lastFraction.load() < 1.0)
                    sessionState->recordProgress(canonical, uploadSize, 1.0);
                sessionState->removeFileProgress(canonical);
                sessionState->recordSuccess(0);
            }
            send(progress, ProgressEvent::FileSucceeded { fileURL, remoteID });
            stallCancellation.cancel();
            if (cleanup)
                cleanup();
            co_return;
        }

        const std::exception_ptr error = race->error;
        if (target.isExisting() && retryAllowed && isRemoteNotFoundError(error)) {
            AppLogger::log(QStringLiteral("[BackupDriver] Stale mapping for ") + name
                    + QStringLiteral("; removing and re-linking from cloud"),
                LogLevel::Warn);
            removeRow(canonical, canonicalRelativeTo, rootID);
            retryAllowed = false;
            auto searching
                = relinkMissingRemote(canonical, canonicalRelativeTo, rootID, name, parentID, tokenProvider, true);
            target = co_await std::move(searching);
            continue;
        }
        stallCancellation.cancel();
        if (cleanup)
            cleanup();
        reportFailure(error, uploadSize);
        co_return;
    }
}

} // namespace tarnwick
