// The single-file upload of the backup driver: skip of unchanged files, encryption, the re-link of a lost mapping,
// the upload with its time-out and stall watch, and the outcome.

#include "app/engine/backup/default_backup_driver.h"

#include "app/encryption/encryption_unavailable_error.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/temp_file_encryptor.h"
#include "app/encryption/whole_file_work.h"
#include "app/engine/backup/remote_item_check.h"
#include "app/engine/backup/upload_checks.h"
#include "app/engine/backup/upload_progress_watch.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "core/cancellation_token.h"
#include "core/clock.h"
#include "core/file_system_error.h"
#include "core/local_file_stat.h"

#include <QFileInfo>
#include <QUrl>
#include <QtConcurrent>

namespace tarnwick {

namespace {

void removeRowOf(const QString& canonicalPath, const QString& relativeTo, const QString& rootID)
{
    // The row is keyed by the canonical path together with relativeTo and rootID.
    FileMappingStore::shared().removeMapping(canonicalPath, relativeTo, rootID, false);
}

using namespace std::chrono_literals;

void send(const DefaultBackupDriver::ProgressSink& progress, ProgressEvent::Value value)
{
    // Events are dropped when the caller passed no sink.
    if (progress)
        progress(ProgressEvent { std::move(value) });
}

} // namespace

// One file's upload as its steps share it: what the caller gave, what was decided about the file, and the copy sent.
struct FileUploadJob {
    QString filePath;
    QString name;
    QUrl fileURL;
    // The canonical path of the file and of relativeTo form the mapping row's key together with
    // rootID.
    QString canonical;
    QString canonicalRelativeTo;
    QString rootID;
    QString parentID;
    // The provider's raw identifier. A row recorded for another provider is never trusted for skip
    // or re-link.
    QString provider;
    // As the directory listing read them; the skip check compares these with the row.
    std::optional<qint64> listedSize;
    std::optional<QDateTime> listedModified;
    std::shared_ptr<TokenProvider> tokenProvider;
    DefaultBackupDriver::ProgressSink progress;
    std::shared_ptr<UploadSessionState> sessionState;
    bool encrypted = false;
    // With encryption on and the key out of reach the file must fail, not go up unencrypted.
    std::exception_ptr encryptionFailure;
    // The size and time the row records, read before any of the content is captured (encrypted or sent).
    std::optional<LocalFileStat> source;
    // Starts as the local file and becomes the encrypted temporary copy when encryption is on.
    QString uploadPath;
    // Set only by makeEncryptedCopy; sendAndRecord calls it on each path that ends the upload.
    std::function<void()> cleanup;

    void reportFailure(std::exception_ptr error, qint64 uploadSize) const
    {
        // FileStarted is not sent here, because uploadFile sends it before any step that can fail.
        if (sessionState)
            sessionState->recordFailure(fileURL, error, uploadSize);
        AppLogger::log(QStringLiteral("[BackupDriver] File upload failed: ") + name + QStringLiteral(" - ")
                + describeException(error),
            LogLevel::Error);
        // Progress listeners get the failure with no extra detail attached.
        send(progress, ProgressEvent::FileFailed { fileURL, error, std::nullopt });
    }

    void removeRow() const { removeRowOf(canonical, canonicalRelativeTo, rootID); }
};

namespace {

void decideEncryption(FileUploadJob& job)
{
    try {
        // If this call throws, the failure is kept instead of uploading unencrypted. The skip
        // check then returns false, so the failure is reported after FileStarted.
        job.encrypted = EncryptionUnavailableError::requiresEncryption(KeyLifecycleManager::shared().encryptionState());
    } catch (...) {
        job.encryptionFailure = std::current_exception();
    }
}

// Reads the size and time of the file about to be sent; a file gone meanwhile fails.
bool readSource(FileUploadJob& job)
{
    // The file is read again now rather than trusting the listing, and only a regular file passes.
    job.source = LocalFileStat::ofFile(job.filePath);
    if (job.source && job.source->isRegularFile())
        return true;
    job.reportFailure(
        std::make_exception_ptr(FileSystemError(ENOENT, QStringLiteral("The file to upload is gone: ") + job.filePath)),
        job.listedSize.value_or(0));
    return false;
}

// Encrypts the file into a temporary copy named after the remote file it replaces; reports a failure.
QCoro::Task<bool> makeEncryptedCopy(std::shared_ptr<FileUploadJob> job)
{
    // The row is looked up to reuse the remote file's name for the temporary copy.
    auto looking = FileMappingStore::shared().mappingAsync(job->canonical, job->canonicalRelativeTo, job->rootID);
    const std::optional<FileMapping> row = co_await std::move(looking);
    // Only a row of this provider with a remote ID supplies a name, taken from the last part of
    // that ID. Otherwise a name is derived from the canonical path and root.
    const QString tempName = row && row->providerID == job->provider && !row->driveFileID.isEmpty()
        ? QFileInfo(row->driveFileID).fileName()
        : encryptedTempFileName(job->canonical, job->rootID);
    try {
        const QString filePath = job->filePath;
        // Encryption runs on the whole-file worker pool. The lambda copies the path and the name,
        // so the job is not shared with the worker.
        auto encrypting = runOnWorker(&WholeFileWork::pool(),
            [filePath, tempName] { return TempFileEncryptor::shared().encryptToTempFile(filePath, tempName); });
        const EncryptedCopy copy = co_await std::move(encrypting);
        job->uploadPath = copy.path;
        job->cleanup = copy.cleanup;
    } catch (...) {
        job->reportFailure(std::current_exception(), job->listedSize.value_or(0));
        co_return false;
    }
    co_return true;
}

// The progress of the upload goes to the stall watch, the run state and the caller.
ProgressHandler progressHandlerFor(const FileUploadJob& job, std::shared_ptr<UploadProgressCell> cell)
{
    // The handler holds copies of the job's values and shares the cell with the stall watch, so it
    // stays valid however long the provider keeps it.
    return [cell, canonical = job.canonical, uploadSize = job.source->size, sessionState = job.sessionState,
               progress = job.progress, fileURL = job.fileURL](double fraction) {
        // Refreshes the time the stall watch reads on every progress callback.
        cell->lastProgressMs = Clock::shared().now().toMSecsSinceEpoch();
        if (sessionState)
            sessionState->recordProgress(canonical, uploadSize, fraction);
        // recordUploaded reads the last fraction to tell whether progress reached 1.0.
        cell->lastFraction = fraction;
        send(progress, ProgressEvent::FileProgress { fileURL, fraction });
    };
}

void logRelinked(const FileUploadJob& job, const UploadTarget& target)
{
    if (const auto* relinked = std::get_if<UploadTarget::Relinked>(&target.value)) {
        AppLogger::log(QStringLiteral("[BackupDriver] Re-linked remote file by name for ") + job.name
                + QStringLiteral(" -> ") + VaultUID::shortened(relinked->remoteID),
            LogLevel::Info);
    }
}

// The row of the file that went up: with the size and time it was read at, unless it changed while it went up.
void recordUploaded(const FileUploadJob& job, const QString& remoteID, const UploadProgressCell& cell)
{
    const std::optional<LocalFileStat> recorded = job.source->ifStillAt(job.filePath);
    // An empty result saves the row without size and time. The next skip check then finds no match
    // and sends the file again.
    if (!recorded)
        AppLogger::log(QStringLiteral("[BackupDriver] ") + job.name
                + QStringLiteral(" changed while it was uploaded; it goes up again next time"),
            LogLevel::Info);
    // The row records the remote ID, the provider, the upload time and whether the copy sent was
    // encrypted.
    FileMappingStore::shared().save(FileMapping(FileMappingStore::activeVaultUID(), job.canonical,
        job.canonicalRelativeTo, job.rootID, remoteID, job.provider, Clock::shared().now(), std::nullopt, false,
        recorded ? std::optional<qint64>(recorded->size) : std::nullopt,
        recorded ? std::optional<QDateTime>(recorded->modified()) : std::nullopt, std::nullopt, std::nullopt,
        job.encrypted));
    if (job.sessionState) {
        // Tops the progress up to 1.0 when the last callback fell short, so the session counts the
        // whole file.
        if (cell.lastFraction.load() < 1.0)
            job.sessionState->recordProgress(job.canonical, job.source->size, 1.0);
        job.sessionState->removeFileProgress(job.canonical);
        // Only the success count changes here; the bytes were counted through progress.
        job.sessionState->recordSuccess(0);
    }
    send(job.progress, ProgressEvent::FileSucceeded { job.fileURL, remoteID });
}

} // namespace

// Ten minutes per upload attempt. The value is not const, so it can be set at run time.
std::chrono::milliseconds DefaultBackupDriver::uploadTimeout = 600s;

std::optional<QString> UploadTarget::remoteID() const
{
    // A new file has no remote ID, while both Existing and Relinked targets carry one.
    if (const auto* existing = std::get_if<Existing>(&value))
        return existing->remoteID;
    if (const auto* relinked = std::get_if<Relinked>(&value))
        return relinked->remoteID;
    return std::nullopt;
}

std::optional<QString> UploadTarget::etag() const
{
    // Only a target taken from the mapping row carries an etag; a file found by name has none.
    if (const auto* existing = std::get_if<Existing>(&value))
        return existing->etag;
    return std::nullopt;
}

std::exception_ptr UploadTarget::undecidedBecause() const
{
    // Null for every target except Undecided, so a null pointer means the upload may go ahead.
    if (const auto* undecided = std::get_if<Undecided>(&value))
        return undecided->failure;
    return nullptr;
}

QCoro::Task<UploadTarget> DefaultBackupDriver::relinkMissingRemote(QString canonicalPath, QString relativeTo,
    QString rootID, QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider, bool skipMapping)
{
    // A row is used only when its provider matches this one; a row of another provider is left in
    // place and the search runs.
    const QString provider = m_storageDriver->providerID().rawValue();
    // On the retry the row is already removed, so skipMapping goes straight to the search.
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
            // The row is removed before the search, so a failed search cannot leave it pointing at
            // a gone file.
            removeRowOf(canonicalPath, relativeTo, rootID);
        }
    }
    try {
        // The parent folder is searched for a child with the same name. A match is adopted, no
        // match gives an empty target that has no remote ID, and an error makes the target
        // undecided.
        auto finding = m_storageDriver->storageProvider().findChild(name, parentID, tokenProvider);
        const std::optional<QString> found = co_await std::move(finding);
        if (found)
            co_return UploadTarget { UploadTarget::Relinked { *found } };
        co_return UploadTarget {};
    } catch (...) {
        AppLogger::log(QStringLiteral("[BackupDriver] Cloud re-link search failed for ") + name + QStringLiteral(": ")
                + describeCurrentException(),
            LogLevel::Warn);
        co_return UploadTarget { UploadTarget::Undecided { std::current_exception() } };
    }
}

QCoro::Task<void> DefaultBackupDriver::uploadFile(QString filePath, std::optional<ResourceValues> resourceValues,
    QString parentID, QString relativeTo, QString rootID, QStringList ignoredPatterns,
    std::shared_ptr<TokenProvider> tokenProvider, ProgressSink progress,
    std::shared_ptr<UploadSessionState> sessionState)
{
    const QString name = QFileInfo(filePath).fileName();
    // An ignored name returns before any event is sent.
    if (isIgnoredName(name, ignoredPatterns))
        co_return;
    auto job = std::make_shared<FileUploadJob>();
    job->filePath = filePath;
    job->name = name;
    job->fileURL = QUrl::fromLocalFile(filePath);
    job->canonical = FileMappingStore::canonicalPath(filePath);
    job->canonicalRelativeTo = FileMappingStore::canonicalPath(relativeTo);
    job->rootID = std::move(rootID);
    job->parentID = std::move(parentID);
    job->provider = m_storageDriver->providerID().rawValue();
    // Without listed values both stay empty, and the skip check cannot skip a file with no listed
    // size.
    job->listedSize = resourceValues ? resourceValues->fileSize : std::nullopt;
    job->listedModified = resourceValues ? resourceValues->modificationDate : std::nullopt;
    job->tokenProvider = std::move(tokenProvider);
    job->progress = std::move(progress);
    job->sessionState = std::move(sessionState);
    job->uploadPath = filePath;

    // Encryption is decided first: the skip check compares it with the row.
    decideEncryption(*job);
    auto checking = skipIfUnchanged(job);
    const bool unchanged = co_await std::move(checking);
    // A skipped file gets FileSkipped but never FileStarted.
    if (unchanged)
        co_return;

    // Started is sent only after the skip check, so every later failure follows a Started event.
    send(job->progress, ProgressEvent::FileStarted { job->fileURL });
    if (job->encryptionFailure) {
        job->reportFailure(job->encryptionFailure, job->listedSize.value_or(0));
        co_return;
    }
    // Checked again once the file went up: a file saved meanwhile is recorded without its size and time and goes up
    // again.
    if (!readSource(*job))
        co_return;
    // Encryption happens after the source is read, so the row records the size and time from
    // before the content was captured.
    if (job->encrypted) {
        auto encrypting = makeEncryptedCopy(job);
        const bool copied = co_await std::move(encrypting);
        if (!copied)
            co_return;
    }
    auto sending = sendAndRecord(job);
    co_await std::move(sending);
}

QCoro::Task<bool> DefaultBackupDriver::skipIfUnchanged(std::shared_ptr<FileUploadJob> job)
{
    // A file whose encryption failed is never skipped, so uploadFile reports its failure.
    if (job->encryptionFailure)
        co_return false;
    auto looking = FileMappingStore::shared().mappingAsync(job->canonical, job->canonicalRelativeTo, job->rootID);
    const std::optional<FileMapping> row = co_await std::move(looking);
    // With no row, or a row of another provider, the file is sent.
    if (!row || row->providerID != job->provider)
        co_return false;
    auto validating = m_storageDriver->storageProvider().validate(row->driveFileID, job->tokenProvider);
    auto checking = RemoteItemCheck::answerOf(std::move(validating));
    const RemoteItemCheck::Answer answer = co_await std::move(checking);
    // Only a file known to be gone loses its row; one that could not be checked is sent over its record.
    if (answer.state == RemoteItemCheck::State::gone) {
        job->removeRow();
        co_return false;
    }
    const std::optional<qint64> size = job->listedSize;
    // All four must match to skip. For example, a listed size of 1,200 bytes against a row of
    // 1,200 bytes, the same modification time and the same encryption flag skips the file, while
    // turning encryption on sends it again.
    if (!size || row->lastUploadedSize != size || !matchesUploadedModificationTime(job->listedModified, *row)
        || row->isEncrypted != job->encrypted)
        co_return false;
    if (job->sessionState) {
        // A skipped file counts as completed and unchanged, with its progress full.
        job->sessionState->addCompleted(1);
        job->sessionState->addUnchanged(1);
        job->sessionState->recordProgress(job->canonical, *size, 1.0);
        job->sessionState->removeFileProgress(job->canonical);
    }
    send(job->progress, ProgressEvent::FileSkipped { job->fileURL });
    co_return true;
}

QCoro::Task<void> DefaultBackupDriver::sendAndRecord(std::shared_ptr<FileUploadJob> job)
{
    // The cell is shared by the progress handler, the stall watch and the timeout race.
    auto cell = std::make_shared<UploadProgressCell>();
    cell->lastProgressMs = Clock::shared().now().toMSecsSinceEpoch();
    CancellationToken stallCancellation;
    // The watch is kept in the coroutine frame for the whole upload and stopped through
    // stallCancellation.
    auto stallWatch = watchForStall(cell, job->name, stallCancellation);
    Q_UNUSED(stallWatch);
    const ProgressHandler handler = progressHandlerFor(*job, cell);
    // stallCancellation is captured by reference, which works because the lambda is called only
    // inside this coroutine.
    const auto stopWatchAndCleanUp = [&stallCancellation, job] {
        stallCancellation.cancel();
        if (job->cleanup)
            job->cleanup();
    };

    auto relinking = relinkMissingRemote(
        job->canonical, job->canonicalRelativeTo, job->rootID, job->name, job->parentID, job->tokenProvider, false);
    UploadTarget target = co_await std::move(relinking);
    // Allows exactly one re-link after the recorded remote file turns out to be missing.
    bool retryAllowed = true;
    for (;;) {
        // Nothing goes up over a search that got no answer; the next run searches again.
        if (const std::exception_ptr undecided = target.undecidedBecause()) {
            stopWatchAndCleanUp();
            job->reportFailure(undecided, job->source->size);
            co_return;
        }
        logRelinked(*job, target);
        // Each attempt gets its own token, so cancelling a timed-out attempt does not affect the
        // retry.
        CancellationToken uploadCancellation;
        auto uploading = m_storageDriver->storageProvider().uploadFile(job->uploadPath, job->parentID,
            job->tokenProvider, handler, target.remoteID(), target.etag(),
            job->encrypted ? std::optional<QString>(job->name) : std::nullopt, uploadCancellation);
        auto racing = raceAgainstTimeout(std::move(uploading), uploadCancellation, cell);
        const UploadOutcome outcome = co_await std::move(racing);

        if (outcome.remoteID) {
            // The row is saved before the watch stops and the temporary copy is removed.
            recordUploaded(*job, *outcome.remoteID, *cell);
            stopWatchAndCleanUp();
            co_return;
        }
        // Only a target taken from the row is retried, and only once. A Relinked or new target
        // that fails is reported as failed, and the retry searches with skipMapping set because
        // the row was just removed.
        if (target.isExisting() && retryAllowed && isRemoteNotFoundError(outcome.error)) {
            AppLogger::log(QStringLiteral("[BackupDriver] Stale mapping for ") + job->name
                    + QStringLiteral("; removing and re-linking from cloud"),
                LogLevel::Warn);
            job->removeRow();
            retryAllowed = false;
            auto searching = relinkMissingRemote(job->canonical, job->canonicalRelativeTo, job->rootID, job->name,
                job->parentID, job->tokenProvider, true);
            target = co_await std::move(searching);
            continue;
        }
        stopWatchAndCleanUp();
        // The failure is reported with the size read before upload, not the size that was listed.
        job->reportFailure(outcome.error, job->source->size);
        co_return;
    }
}

} // namespace tarnwick
