// The folder upload run: one folder level per invocation, its remote folder and mapping row first, then its
// subfolders (each a nested level), then its own files.

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/backup/remote_backup_folder.h"
#include "app/engine/concurrency/async_semaphore.h"
#include "app/engine/concurrency/folder_request_retry.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_folder_level.h"
#include "app/providers/google_drive/drive_folder_listing.h"
#include "app/providers/google_drive/drive_folder_resolver.h"
#include "app/providers/google_drive/drive_folder_run.h"
#include "app/providers/google_drive/drive_item_requests.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/providers/google_drive/google_drive_error_classifier.h"
#include "app/providers/google_drive/google_drive_retry_policy.h"
#include "app/providers/google_drive/run_on_worker.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/local_file_stat.h"
#include "core/platform/cross_process_notifier.h"
#include "core/reports/backup_report.h"
#include "core/reports/reports_store.h"
#include "core/storage/token_refresh_helper.h"

#include <QFileInfo>
#include <QUuid>

#include <vector>

namespace tarnwick {

namespace {

// Name posted through CrossProcessNotifier after every folder row is saved, whether the row is
// written now or batched for renewal, so other processes re-read the mapping table.
const QString mappingsChangedNotification = QStringLiteral("com.quorvane.Tarnwick.data.mappings.changed");

// Every message from this file carries the same manager tag, so its lines can be told apart in the
// shared log.
void logManager(const QString& message, LogLevel level)
{
    AppLogger::log(QStringLiteral("[DriveUploadManager] ") + message, level);
}

// The folders of exactly this name under `parentID`, oldest first.
QCoro::Task<QStringList> folderIDsNamed(QString name, QString parentID, QString token)
{
    // The listing is started before it is awaited; only the ids are kept, in the order listFolders
    // returns them.
    auto listing = DriveFolderResolver::listFolders(name, parentID, token);
    const QList<DriveFolderResolver::FolderListItem> folders = co_await std::move(listing);
    QStringList ids;
    for (const DriveFolderResolver::FolderListItem& folder : folders)
        ids << folder.id;
    co_return ids;
}

// Looks up the mapping row that records a folder's Drive id, keyed by its canonical path, the path
// it is relative to and the root folder id.
QCoro::Task<std::optional<FileMapping>> readRow(QString canonicalPath, QString relativeTo, QString rootID)
{
    auto reading = FileMappingStore::shared().mappingAsync(canonicalPath, relativeTo, rootID);
    try {
        std::optional<FileMapping> row = co_await std::move(reading);
        co_return row;
    } catch (const std::exception&) {
        // A database that cannot answer counts as no row: the folder is then looked up in Drive.
        co_return std::nullopt;
    }
}

} // namespace

// Does nothing when no sink was given; the call runs inside AppExceptionBarrier::run under the
// manager's label rather than directly in the upload path.
void DriveFolderRun::sendProgress(const ProgressEvent& event) const
{
    if (progress)
        AppExceptionBarrier::run(u"[DriveUploadManager]", u"Reporting progress", [&] { progress(event); });
}

// Same pattern as sendProgress: results are optional, and the handler is called through the
// barrier.
void DriveFolderRun::sendResult(const UploadResult& result) const
{
    if (onResult)
        AppExceptionBarrier::run(u"[DriveUploadManager]", u"Reporting a result", [&] { onResult(result); });
}

// Sends completed/totalFiles as a fraction; for example, 30 of 120 gives 0.25. Nested runs with no
// total keep totalFiles at 0 and send no overall events, which also avoids dividing by zero.
void DriveFolderRun::sendOverall(qint64 completed) const
{
    if (totalFiles > 0)
        sendProgress(ProgressEvent {
            ProgressEvent::Overall { static_cast<double>(completed) / static_cast<double>(totalFiles) } });
}

// The no-op deleter means the returned shared_ptr never deletes the singleton returned by
// shared().
std::shared_ptr<DriveFolderPipeline> DriveUploadManager::folderPipeline()
{
    // The shared manager is never released; the pipeline handle only refers to it.
    return std::shared_ptr<DriveFolderPipeline>(&shared(), [](DriveFolderPipeline*) {});
}

QCoro::Task<void> DriveUploadManager::uploadFolder(QUrl folderURL, std::optional<QString> parentID,
    std::shared_ptr<TokenProvider> tokenProvider, int maxConcurrentPerHost, std::optional<QString> relativeTo,
    ProgressSink progress, ResultHandler onResult, bool savesReport, std::optional<qint64> totalFiles,
    std::shared_ptr<UploadSessionState> sessionState, std::optional<QString> rootID,
    std::optional<QStringList> ignoredPatterns)
{
    // A run with neither a session nor a parent folder owns its whole lifetime, so only that run
    // summarises and reports at the end.
    const bool standalone = !sessionState && !parentID;
    auto run = std::make_shared<DriveFolderRun>();
    run->tokenProvider = std::move(tokenProvider);
    // At least one request per host; for example, 0 or -3 becomes 1.
    run->maxConcurrentPerHost = std::max(1, maxConcurrentPerHost);
    run->progress = std::move(progress);
    run->onResult = std::move(onResult);
    // Callers that pass a session share its counts and failures; otherwise the run gets a fresh
    // state of its own.
    run->sessionState = sessionState ? std::move(sessionState) : std::make_shared<UploadSessionState>();
    // Patterns passed in win, even an empty list; only an absent value falls back to the manager's
    // own patterns.
    run->ignoredPatterns = ignoredPatterns ? std::move(*ignoredPatterns) : this->ignoredPatterns();
    // A URL that is not a local file gives an empty path and fails the directory check below.
    const QString folderPath = folderURL.isLocalFile() ? folderURL.toLocalFile() : QString();

    // This early exit only records and reports the failure: no folder row, no renewal flush, no
    // pending-write settling and no summary.
    if (folderPath.isEmpty() || !QFileInfo(folderPath).isDir()) {
        const Error error = makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("Not a directory"));
        run->sessionState->recordFailure(folderURL, std::make_exception_ptr(error), 0);
        run->sendResult(UploadResult { UploadResult::Failed { folderURL, error.description() } });
        co_return;
    }

    bool topLevel = true;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so it reaches failFolder like any other failure of the run.
        if (!run->tokenProvider)
            throw makeTarnwickError(TarnwickErrorCode::tokenUnavailable, QStringLiteral("No access token available"));
        // A given root id skips the token-refreshing root lookup entirely.
        if (rootID) {
            run->rootID = *rootID;
        } else {
            auto settling = settleRootID(run->tokenProvider);
            run->rootID = co_await std::move(settling);
        }
        // Without relativeTo the folder is relative to itself; the path is canonicalised so that
        // mapping keys compare equal across runs.
        run->relativeTo = FileMappingStore::canonicalPath(relativeTo ? *relativeTo : folderPath);
        // A parent equal to the root still counts as top level; for example, parentID == rootID
        // resolves or creates this folder under the root rather than using the root id as the
        // folder.
        topLevel = !parentID || *parentID == run->rootID;
        // The encryption flag is read once on a worker and stamped on every folder row this run
        // saves.
        auto checking = runOnWorker([] { return FileMapping::currentEncryptionFlag(); });
        run->uploadsEncrypted = co_await std::move(checking);

        QString folderID;
        auto created = std::make_shared<bool>(false);
        // Top level resolves the folder by name under the root; otherwise parentID itself is the
        // target, and the folder's contents go straight into it without a remote folder for
        // folderPath.
        if (topLevel) {
            auto finding = topLevelFolderID(FileMappingStore::canonicalPath(folderPath), run, created);
            folderID = co_await std::move(finding);
        } else {
            folderID = *parentID;
        }

        // Counting is skipped when a nonzero total is given or a parent is set. With a parent and
        // no total, totalFiles stays 0 and no overall progress is sent.
        if ((totalFiles && *totalFiles != 0) || parentID) {
            run->totalFiles = totalFiles.value_or(0);
        } else {
            const QStringList ignored = run->ignoredPatterns;
            auto counting
                = runOnWorker([folderPath, ignored] { return DriveFolderListing::countFiles(folderPath, ignored); });
            // An empty folder counts as 1 so the fraction never divides by zero; the 0.0 event
            // opens the progress bar.
            run->totalFiles = std::max<qint64>(1, co_await std::move(counting));
            run->sendProgress(ProgressEvent { ProgressEvent::Overall { 0.0 } });
        }

        const QString canonical = FileMappingStore::canonicalPath(folderPath);
        // A top-level target is never marked as recorded, so its row is saved directly rather than
        // batched for renewal; the level's read is started on a worker and handed in.
        auto level = uploadFolderLevel(
            FolderTarget { canonical, folderID, *created, false }, run, DriveFolderLevel::readOnWorker(canonical, run));
        co_await std::move(level);
    } catch (...) {
        // The failure is only captured here, because a coroutine may not co_await inside a
        // handler; failFolder is awaited below.
        failure = std::current_exception();
    }
    if (failure) {
        auto failing = failFolder(folderURL, failure, run);
        co_await std::move(failing);
    }

    // The renewal flush runs even after a failure, so rows gathered before the failure still get
    // their dates renewed.
    auto renewing = saveRenewedFolderRows(run);
    co_await std::move(renewing);
    // The rows, the folder rows and the upload state written in the background are on disk before anyone reports on
    // the run or the process exits after it.
    if (topLevel) {
        // Only the top-level call settles pending writes; nested calls with a non-root parent
        // leave that to their caller.
        auto settling = settlePendingWrites();
        co_await std::move(settling);
    }
    if (standalone)
        summariseRun(*run->sessionState, savesReport, folderURL);
}

// Writes the batched renewals of already-recorded folder rows in one flush.
QCoro::Task<void> DriveUploadManager::saveRenewedFolderRows(std::shared_ptr<const DriveFolderRun> run)
{
    std::exception_ptr failure;
    try {
        auto saving = run->renewedFolderRows->flush();
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // The rows keep their Drive ids: a run that could not renew their dates has lost nothing it needs.
    if (failure)
        logManager(QStringLiteral("could not renew folder rows: ") + describeException(failure), LogLevel::Warn);
}

// Hands the root lookup and a token refresh to TokenRefreshHelper::withTokenRefresh, which decides
// when to refresh and repeat the lookup.
QCoro::Task<QString> DriveUploadManager::settleRootID(std::shared_ptr<TokenProvider> tokenProvider)
{
    std::function<QCoro::Task<QString>()> lookup = [this, tokenProvider] { return ensureTarnwickRoot(tokenProvider); };
    std::function<QCoro::Task<void>()> refresh = [tokenProvider] { return tokenProvider->refresh(); };
    auto settling = TokenRefreshHelper::withTokenRefresh<QString>(std::move(lookup), std::move(refresh));
    const QString id = co_await std::move(settling);
    co_return id;
}

QCoro::Task<QString> DriveUploadManager::topLevelFolderID(
    QString folderPath, std::shared_ptr<const DriveFolderRun> run, std::shared_ptr<bool> created)
{
    // One token is fetched and captured by every callback below, so all resolve steps use the same
    // token.
    auto asking = run->tokenProvider->accessToken();
    const QString token = co_await std::move(asking);
    const QString rootID = run->rootID;
    RemoteBackupFolder::Remote remote;
    remote.exists = [token](QString id) { return DriveItemRequests::fileExists(std::move(id), token); };
    // A search Drive did not answer throws: creating a folder then could leave two of the same name.
    remote.foldersNamed = [token, rootID](QString name) { return folderIDsNamed(std::move(name), rootID, token); };
    remote.create
        = [token, rootID](QString name) { return DriveItemRequests::createFolder(std::move(name), rootID, token); };
    // The same classifier and retry policy types as ensureRemoteFolder's retries, so top-level and
    // nested folders retry by the same rules.
    remote.classifier = std::make_shared<GoogleDriveErrorClassifier>();
    remote.retryPolicy = std::make_shared<GoogleDriveRetryPolicy>();
    // RemoteBackupFolder::resolve chooses between reusing an existing folder and creating one; the
    // choice comes back through resolved.created and is written into the caller's shared flag.
    auto resolving = RemoteBackupFolder::resolve(std::move(remote), folderPath, rootID, FileMapping::defaultProviderID);
    const RemoteBackupFolder::Resolved resolved = co_await std::move(resolving);
    *created = resolved.created;
    co_return resolved.folderID;
}

void DriveUploadManager::saveFolderRow(
    const FolderTarget& target, const std::optional<LocalFileStat>& folder, const DriveFolderRun& run)
{
    // The backed-up and verified stamps are two separate reads of the clock.
    const QDateTime backedUp = Clock::shared().now();
    const QDateTime verified = Clock::shared().now();
    // The row marks a folder (true) with size 0, and uses the local modification time only when
    // the folder could be stat'ed.
    FileMapping row(FileMappingStore::activeVaultUID(), target.path, run.relativeTo, run.rootID, target.id,
        FileMapping::defaultProviderID, backedUp, std::nullopt, true, qint64 { 0 },
        folder ? std::optional<QDateTime>(folder->modified()) : std::nullopt, std::nullopt, verified,
        run.uploadsEncrypted);
    // Rows whose Drive id was already recorded join the renewal batch flushed at the run's end;
    // new or changed ids are saved at once.
    if (target.isRecorded)
        run.renewedFolderRows->add(std::move(row));
    else
        FileMappingStore::shared().save(row);
    CrossProcessNotifier::shared().post(mappingsChangedNotification);
}

// Records the failure, sends it as a Failed result with a friendly message, then sends the overall
// fraction.
void DriveUploadManager::recordFolderFailure(const QUrl& folderURL, std::exception_ptr error, const DriveFolderRun& run)
{
    run.sessionState->recordFailure(folderURL, error, 0);
    // The completed count is read after the failure is recorded and before the result is sent.
    const qint64 completed = run.sessionState->completed();
    run.sendResult(UploadResult { UploadResult::Failed { folderURL, FriendlyErrorWrapper::message(error) } });
    run.sendOverall(completed);
}

// Handles one folder level in a fixed order: await its read, save its row, report skipped items,
// upload subfolders, then upload files. Any failure is settled here through failFolder and is not
// rethrown to the parent level.
QCoro::Task<void> DriveUploadManager::uploadFolderLevel(
    FolderTarget target, std::shared_ptr<const DriveFolderRun> run, QCoro::Task<DriveFolderLevel> reading)
{
    const QUrl folderURL = QUrl::fromLocalFile(target.path);
    DriveFolderLevel level;
    std::exception_ptr failure;
    try {
        level = co_await std::move(reading);
        // A read that completed can still carry a failure of its own; it is treated like a thrown
        // one.
        failure = level.failure;
    } catch (...) {
        failure = std::current_exception();
    }
    // The row is saved even when reading failed; level.folder may then be empty, and the row has
    // no modification time.
    saveFolderRow(target, level.folder, *run);
    try {
        // Rethrown so that a read failure and a later failure share the single handler below.
        if (failure)
            std::rethrow_exception(failure);
        // Each unreadable item is recorded as its own failure, and the rest of the level carries
        // on.
        for (const auto& [path, reason] : level.listing.unreadable) {
            const Error error = makeTarnwickError(
                TarnwickErrorCode::localFile, QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + reason);
            logManager(
                QStringLiteral("skipping unreadable item ") + path + QStringLiteral(": ") + reason, LogLevel::Warn);
            recordFolderFailure(QUrl::fromLocalFile(path), std::make_exception_ptr(error), *run);
        }
        // Entries whose names are not valid UTF-8 are skipped, each recorded with the reason for a
        // file or a folder.
        for (const LocalEntryName::NotUtf8& entry : level.listing.namesNotUtf8) {
            const std::exception_ptr reason = LocalEntryName::notUtf8Reason(entry.isFolder);
            logManager(QStringLiteral("skipping ") + entry.path + QStringLiteral(": ") + describeException(reason),
                LogLevel::Warn);
            recordFolderFailure(QUrl::fromLocalFile(entry.path), reason, *run);
        }
        // Links are neither followed nor uploaded; they count as unchanged so the totals add up.
        if (level.listing.symbolicLinks > 0)
            run->sessionState->addUnchanged(level.listing.symbolicLinks);

        // Subfolders finish before this level's files start; the rows passed in supply any Drive
        // ids already recorded for them.
        if (!level.listing.subfolders.isEmpty()) {
            auto subfolders = uploadSubfolders(level.listing.subfolders, level.rows, target.id, run);
            co_await std::move(subfolders);
        }
        if (!level.files.isEmpty()) {
            // folderIsNew tells the file group that the folder was just created.
            auto phase = std::make_shared<FolderPhase>();
            phase->run = run;
            phase->folderID = target.id;
            phase->folderIsNew = target.isNew;
            phase->files = std::move(level.files);
            phase->rows = std::move(level.rows);
            auto files = uploadFileGroup(phase);
            co_await std::move(files);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto failing = failFolder(folderURL, failure, run);
        co_await std::move(failing);
    }
}

// Runs handleUploadError before logging and recording, so its handling is done before the failure
// appears in results.
QCoro::Task<void> DriveUploadManager::failFolder(
    QUrl folderURL, std::exception_ptr failure, std::shared_ptr<const DriveFolderRun> run)
{
    auto handling = handleUploadError(failure);
    co_await std::move(handling);
    logManager(QStringLiteral("uploadFolder top-level failure: ") + TokenRefreshHelper::fullDescription(failure),
        LogLevel::Error);
    recordFolderFailure(folderURL, failure, *run);
}

QCoro::Task<void> DriveUploadManager::uploadSubfolders(QStringList subfolders, QHash<QString, FileMapping> rows,
    QString parentID, std::shared_ptr<const DriveFolderRun> run)
{
    // The semaphore and the read-ahead share the same bound, so levels are read only as fast as
    // slots free up.
    const int atOnce = directoryConcurrentUploads();
    auto semaphore = std::make_shared<AsyncSemaphore>(atOnce);
    // As many levels are read ahead as are worked on: the next subfolders' listings are ready when their turn comes.
    auto readAhead = std::make_shared<DriveFolderLevelReadAhead>(subfolders, atOnce, run);
    // Every subfolder task is created together; each waits for a semaphore slot, and the tasks are
    // then awaited in list order.
    std::vector<QCoro::Task<void>> tasks;
    tasks.reserve(static_cast<std::size_t>(subfolders.size()));
    for (const QString& subfolder : subfolders) {
        // A subfolder with a mapping row passes on its recorded Drive id so that no lookup is
        // needed.
        const auto row = rows.constFind(subfolder);
        std::optional<QString> recorded;
        if (row != rows.cend())
            recorded = row->driveFileID;
        tasks.push_back(uploadSubfolder(subfolder, recorded, parentID, { semaphore, readAhead }, run));
    }
    for (QCoro::Task<void>& task : tasks)
        co_await std::move(task);
}

QCoro::Task<void> DriveUploadManager::uploadSubfolder(QString folderPath, std::optional<QString> recordedID,
    QString parentID, SiblingFolders siblings, std::shared_ptr<const DriveFolderRun> run)
{
    // The slot is held from here until the signal at the end, covering the whole nested level and
    // its subtree.
    auto waiting = siblings.slots->wait();
    co_await std::move(waiting);
    std::exception_ptr failure;
    // The nested level is created inside the try but awaited outside it, so its own failures never
    // reach the ensure-failure branch.
    std::optional<QCoro::Task<void>> nested;
    try {
        auto created = std::make_shared<bool>(false);
        auto ensuring = ensureRemoteFolder(
            folderPath, parentID, run->relativeTo, run->rootID, run->tokenProvider, recordedID, created);
        const QString folderID = co_await std::move(ensuring);
        // The nested level handles its own failures; only the ensure's can arrive here.
        const bool isRecorded = !*created && recordedID == folderID;
        nested = uploadFolderLevel(
            FolderTarget { folderPath, folderID, *created, isRecorded }, run, siblings.levels->take(folderPath));
    } catch (...) {
        failure = std::current_exception();
    }
    if (nested) {
        co_await std::move(*nested);
    } else {
        // The read-ahead is told that this path will not be taken before the failure is handled.
        siblings.levels->skip(folderPath);
        auto handling = handleUploadError(failure);
        co_await std::move(handling);
        logManager(QStringLiteral("failed to ensure folder for ") + folderPath + QStringLiteral(": ")
                + DriveLogText::shortened(describeException(failure)),
            LogLevel::Error);
        // The whole subtree is left out of this run: that is a failure the report must show, not a quiet success.
        recordFolderFailure(QUrl::fromLocalFile(folderPath), failure, *run);
    }
    // Signalled on both paths, after the subtree is done, so the next waiting sibling can start.
    siblings.slots->signal();
}

// Finds a folder's Drive id in a fixed order: the recorded id, then the mapping row, then a search
// by name in the parent, and only then a new folder. The created flag is set only when a folder is
// created.
QCoro::Task<QString> DriveUploadManager::ensureRemoteFolder(QString folderPath, QString parentID, QString relativeTo,
    QString rootID, std::shared_ptr<TokenProvider> tokenProvider, std::optional<QString> recordedID,
    std::shared_ptr<bool> created)
{
    const QString canonical = FileMappingStore::canonicalPath(folderPath);
    const QString canonicalRoot = FileMappingStore::canonicalPath(relativeTo);
    const QString name = QFileInfo(canonical).fileName();
    auto attempt = [canonical, canonicalRoot, rootID, name, parentID, tokenProvider, created](
                       std::optional<QString> known) -> QCoro::Task<QString> {
        if (!known) {
            auto reading = readRow(canonical, canonicalRoot, rootID);
            const std::optional<FileMapping> row = co_await std::move(reading);
            if (row)
                known = row->driveFileID;
        }
        if (known)
            co_return *known;
        auto asking = tokenProvider->accessToken();
        const QString token = co_await std::move(asking);
        auto finding = DriveFolderResolver::findFolder(name, parentID, token);
        const std::optional<QString> found = co_await std::move(finding);
        if (found)
            co_return *found;
        auto creating = DriveItemRequests::createFolder(name, parentID, token);
        const QString id = co_await std::move(creating);
        if (created)
            *created = true;
        co_return id;
    };
    // The attempt after a refresh reads the row again rather than trusting the one read beforehand.
    auto known = std::make_shared<std::optional<QString>>(std::move(recordedID));
    std::function<QCoro::Task<QString>()> operation = [attempt, known] {
        // std::exchange empties the slot, so every later attempt (after a refresh or a retry)
        // starts with no id and reads the row again.
        std::optional<QString> given = std::exchange(*known, std::nullopt);
        return attempt(std::move(given));
    };
    std::function<QCoro::Task<void>()> refresh = [tokenProvider] { return tokenProvider->refresh(); };
    // A transient failure (a dropped connection) is tried again by the policy uploads go by, rather than leaving
    // the whole subtree out of the run.
    std::function<QCoro::Task<QString>()> ensure
        = [operation, refresh] { return TokenRefreshHelper::withTokenRefresh<QString>(operation, refresh); };
    // The retry wraps the token-refresh wrapper, so each retry may itself refresh once, and each
    // repeat re-reads the row.
    auto ensuring = FolderRequestRetry::run<QString>(std::make_shared<GoogleDriveErrorClassifier>(),
        std::make_shared<GoogleDriveRetryPolicy>(), QStringLiteral("the remote folder ") + name, std::move(ensure));
    const QString id = co_await std::move(ensuring);
    co_return id;
}

// Builds one line for each recorded failure, logs the session summary, and adds a report only when
// asked.
void DriveUploadManager::summariseRun(const UploadSessionState& sessionState, bool writeReport, const QUrl& folderURL)
{
    QStringList lines;
    for (const UploadSessionState::Failure& failure : sessionState.failures())
        lines.append(
            failure.fileURL.toLocalFile() + QStringLiteral(": ") + FriendlyErrorWrapper::message(failure.error));
    // Success means no failure lines; the failure count in the report is the number of lines.
    const qint64 uploaded = sessionState.success();
    sessionState.logSummary();
    if (!writeReport)
        return;
    const qint64 unchanged = sessionState.unchanged();
    const bool success = lines.isEmpty();
    const BackupReport report(QUuid::createUuid(), Clock::shared().now(), success, uploaded, unchanged, lines.size(),
        lines, QStringList { folderURL.toLocalFile() },
        success ? std::nullopt : std::optional<QString>(QStringLiteral("Some files failed during upload")), false,
        ReportKind(ReportKind::backup), std::nullopt, std::nullopt);
    // The store write runs through the barrier, so a failed add is handled there and the run still
    // ends normally.
    AppExceptionBarrier::run(
        u"[DriveUploadManager]", u"Adding the backup report", [&] { ReportsStore::shared().add(report); });
}

} // namespace tarnwick
