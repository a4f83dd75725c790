// The files of one folder level: the skip check, bounded file tasks, and each file's upload under the retry
// orchestrator with its bookkeeping.

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/engine/concurrency/async_semaphore.h"
#include "app/engine/concurrency/retry_orchestrator.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_folder_resolver.h"
#include "app/providers/google_drive/drive_folder_run.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/providers/google_drive/google_drive_error_classifier.h"
#include "app/providers/google_drive/google_drive_retry_policy.h"
#include "app/providers/google_drive/run_on_worker.h"
#include "app/providers/google_drive/synchronized_bool.h"
#include "app/services/app_logger.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "app/services/network/network_flow_breaker.h"
#include "core/clock.h"
#include "core/local_file_stat.h"
#include "core/random_source.h"
#include "core/storage/token_refresh_helper.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace tarnwick {

namespace {

void logManager(const QString& message, LogLevel level)
{
    AppLogger::log(QStringLiteral("[DriveUploadManager] ") + message, level);
}

// Whether the failure, or the error beneath it, is the POSIX "cannot allocate memory" a saturated network stack
// reports.
bool isOutOfBuffers(std::exception_ptr failure)
{
    for (int depth = 0; failure && depth < 4; ++depth) {
        try {
            std::rethrow_exception(failure);
        } catch (const Error& error) {
            if (error.code() == ENOMEM && (error.domain() == u"FileSystem" || error.domain() == u"POSIX"))
                return true;
            failure = error.underlying();
        } catch (...) {
            return false;
        }
    }
    return false;
}

std::optional<TarnwickError::Case> tarnwickCase(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TarnwickError& error) {
        return error.errorCase();
    } catch (...) {
        return std::nullopt;
    }
}

using ProgressRelay = std::function<void(const ProgressEvent&)>;

// The file's relay: its byte progress goes into the run state, every event on to the caller.
ProgressRelay fileRelay(std::shared_ptr<const DriveFolderRun> run, std::shared_ptr<SynchronizedBool> progressSeen,
    QString key, qint64 fileSize, QPointer<DriveUploadManager> manager)
{
    return [run, progressSeen, key, fileSize, manager](const ProgressEvent& event) {
        if (manager)
            manager->markActivity();
        if (const auto* progress = std::get_if<ProgressEvent::FileProgress>(&event.value)) {
            progressSeen->setValue(true);
            run->sessionState->recordProgress(key, fileSize, progress->fraction);
        } else if (std::get_if<ProgressEvent::FileSucceeded>(&event.value)) {
            run->sessionState->removeFileProgress(key);
        }
        run->sendProgress(event);
    };
}

// Each failed attempt is reported as it happens; a saturated network stack also pauses every upload a while.
RetryOrchestrator::RetryCallback retryReport(ProgressRelay relay, QUrl fileURL)
{
    return [relay, fileURL](int attempt, std::exception_ptr error) -> QCoro::Task<void> {
        if (isOutOfBuffers(error)) {
            const double pause = RandomSource::shared().uniform(5.0, 10.0);
            NetworkFlowBreaker::shared().trip(pause);
        }
        relay(ProgressEvent {
            ProgressEvent::FileFailed { fileURL, std::make_exception_ptr(FriendlyErrorWrapper(error)), attempt } });
        co_return;
    };
}

// Adds unchanged files to the run's count, with their log line.
void countUnchanged(const DriveFileSkipPlan::SkippedBatch& batch, const DriveFolderRun& run)
{
    if (batch.count < 1)
        return;
    DriveUploadManager::logOptimisticSkipBatch(batch.count, batch.bytes);
    run.sessionState->addUnchanged(batch.count);
}

// The file's size now; 0 when it is gone.
qint64 currentSize(const QString& path)
{
    const std::optional<LocalFileStat> now = LocalFileStat::ofFile(path);
    return now ? now->size : 0;
}

} // namespace

QCoro::Task<void> DriveUploadManager::uploadFileGroup(std::shared_ptr<FolderPhase> phase)
{
    const DriveFolderRun& run = *phase->run;
    // Made for the first file that goes up: a folder of unchanged files reads no setting.
    std::shared_ptr<AsyncSemaphore> folderSlots;
    std::vector<QCoro::Task<void>> tasks;
    for (const DriveFileSkipPlan::Step& step : phase->files.steps) {
        if (const auto* skipped = std::get_if<DriveFileSkipPlan::SkippedBatch>(&step)) {
            countUnchanged(*skipped, run);
            continue;
        }
        const auto& file = std::get<DriveFolderListing::File>(step);
        if (!folderSlots)
            folderSlots = prepareUploads(*phase);
        auto waiting = folderSlots->wait();
        co_await std::move(waiting);
        // Finished tasks hold their frames until dropped; a large folder must not keep thousands of them.
        std::erase_if(tasks, [](const QCoro::Task<void>& task) { return task.isReady(); });
        tasks.push_back(uploadSingleFile(file.path, file.size.value_or(0), phase, folderSlots));
    }
    for (QCoro::Task<void>& task : tasks)
        co_await std::move(task);
    auto flushing = phase->collector.flush();
    co_await std::move(flushing);
    countUnchanged(phase->files.rest, run);
}

std::shared_ptr<AsyncSemaphore> DriveUploadManager::prepareUploads(FolderPhase& phase)
{
    phase.config = DriveUploadConfig::fromSettings();
    phase.uploadSlots = uploadSemaphore();
    phase.session = uploadSession(phase.config);
    return std::make_shared<AsyncSemaphore>(
        std::max(1, std::min(maxConcurrentUploads(), phase.run->maxConcurrentPerHost)));
}

QCoro::Task<void> DriveUploadManager::uploadSingleFile(
    QString filePath, qint64 fileSize, std::shared_ptr<FolderPhase> phase, std::shared_ptr<AsyncSemaphore> folderSlots)
{
    // The one process-wide permit of this file, held for its whole upload and given back to this very semaphore
    // even when the setting changed meanwhile.
    const std::shared_ptr<AsyncSemaphore> uploadSlots = phase->uploadSlots;
    auto file = std::make_shared<SingleFileUpload>();
    file->filePath = filePath;
    file->fileSize = fileSize;
    file->fileURL = QUrl::fromLocalFile(filePath);
    file->progressSeen = std::make_shared<SynchronizedBool>();
    std::exception_ptr failure;
    std::optional<QString> uploadedID;
    try {
        auto waiting = uploadSlots->wait();
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool holdsSlot = !failure;
    if (!failure) {
        try {
            auto uploading = uploadUnderRetries(file, phase);
            uploadedID = co_await std::move(uploading);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (uploadedID) {
        auto recording = recordUploaded(filePath, *uploadedID, file->completed, file->progressSeen->value(), phase);
        co_await std::move(recording);
    } else {
        auto recording = recordFailed(filePath, failure, phase);
        co_await std::move(recording);
    }
    if (holdsSlot)
        uploadSlots->signal();
    folderSlots->signal();
}

QCoro::Task<QString> DriveUploadManager::uploadUnderRetries(
    std::shared_ptr<SingleFileUpload> file, std::shared_ptr<FolderPhase> phase)
{
    if (phase->folderID.isEmpty())
        throw makeTarnwickError(TarnwickErrorCode::invalidParent,
            QStringLiteral("Invalid parent folder ID. Aborting upload to prevent file scatter."));
    // A file that cannot be read fails at once, under its path: retrying cannot make it readable.
    if (!QFileInfo(file->filePath).isReadable())
        throw makeTarnwickError(TarnwickErrorCode::localFile, QStringLiteral("Cannot read ") + file->filePath);

    const ProgressRelay relay
        = fileRelay(phase->run, file->progressSeen, file->filePath, file->fileSize, QPointer<DriveUploadManager>(this));
    RetryOrchestrator orchestrator(
        std::make_shared<GoogleDriveErrorClassifier>(), std::make_shared<GoogleDriveRetryPolicy>());
    const RetryOrchestrator::RetryCallback onRetry = retryReport(relay, file->fileURL);
    // A retry searches even a new folder: an earlier attempt may have completed the file without its answer
    // arriving, and must not leave a second copy. Only the first attempt goes by the row the folder read.
    auto firstAttempt = std::make_shared<bool>(true);
    std::function<QCoro::Task<QString>()> operation = [this, file, phase, relay, firstAttempt]() {
        FileAttempt attempt;
        attempt.filePath = file->filePath;
        attempt.searchParent = !(phase->folderIsNew && *firstAttempt);
        if (*firstAttempt) {
            const auto row = phase->rows.constFind(file->filePath);
            attempt.knownRow = row == phase->rows.cend() ? std::optional<FileMapping>() : row.value();
        }
        attempt.progress = relay;
        attempt.record = [file](const DriveCompletedUpload& upload) { file->completed = upload; };
        *firstAttempt = false;
        return uploadWithTokenRefresh(std::move(attempt), phase);
    };
    auto uploading = orchestrator.execute<QString>(onRetry, operation);
    const QString uploadedID = co_await std::move(uploading);
    co_return uploadedID;
}

QCoro::Task<void> DriveUploadManager::recordUploaded(QString filePath, QString uploadedID,
    std::optional<DriveCompletedUpload> completed, bool progressSeen, std::shared_ptr<FolderPhase> phase)
{
    const std::shared_ptr<const DriveFolderRun> run = phase->run;
    logManager(QStringLiteral("uploaded ") + DriveLogText::shortened(QFileInfo(filePath).fileName())
            + QStringLiteral(" -> ") + DriveLogText::shortened(uploadedID),
        LogLevel::Info);
    // The row keeps the size and time of the version that was read. When the file has changed since, it keeps none,
    // so the next run uploads the newer content instead of taking it for the one sent.
    auto reading = runOnWorker([filePath] { return LocalFileStat::ofFile(filePath); });
    const std::optional<LocalFileStat> now = co_await std::move(reading);
    const std::optional<LocalFileStat> recorded = completed && now && now->isSameVersion(completed->source)
        ? completed->source
        : std::optional<LocalFileStat>();
    qint64 bytes = 0;
    if (!progressSeen) {
        bytes = now ? now->size : 0;
        if (bytes == 0)
            logManager(QStringLiteral("WARNING: Recorded 0 bytes for success. URL: ") + filePath
                    + QStringLiteral(". Exists? ") + (now ? QStringLiteral("true") : QStringLiteral("false")),
                LogLevel::Warn);
    }
    const qint64 done = run->sessionState->recordSuccess(bytes);
    std::optional<qint64> recordedSize;
    std::optional<QDateTime> recordedTime;
    const bool encrypted = completed ? completed->encrypted : run->uploadsEncrypted;
    if (recorded) {
        recordedSize = recorded->size;
        recordedTime = recorded->modified();
    } else if (completed) {
        logManager(
            QStringLiteral("changed during its upload, to be sent again next time: ") + filePath, LogLevel::Info);
    }
    const QDateTime when = Clock::shared().now();
    phase->collector.add(FileMapping(FileMappingStore::activeVaultUID(), filePath, run->relativeTo, run->rootID,
        uploadedID, FileMapping::defaultProviderID, when, std::nullopt, false, recordedSize, recordedTime, std::nullopt,
        when, encrypted));
    run->sendResult(UploadResult { UploadResult::Success { QUrl::fromLocalFile(filePath), uploadedID } });
    run->sendOverall(done);
}

QCoro::Task<void> DriveUploadManager::recordFailed(
    QString filePath, std::exception_ptr failure, std::shared_ptr<FolderPhase> phase)
{
    const std::shared_ptr<const DriveFolderRun> run = phase->run;
    const QUrl fileURL = QUrl::fromLocalFile(filePath);
    auto handling = handleUploadError(failure);
    co_await std::move(handling);
    logManager(QStringLiteral("failed uploading ") + DriveLogText::shortened(filePath) + QStringLiteral(": ")
            + describeException(failure),
        LogLevel::Error);
    auto reading = runOnWorker([filePath] { return currentSize(filePath); });
    const qint64 size = co_await std::move(reading);
    run->sessionState->recordFailure(fileURL, failure, size);
    const qint64 done = run->sessionState->completed();
    run->sendResult(UploadResult { UploadResult::Failed { fileURL, FriendlyErrorWrapper::message(failure) } });
    run->sendProgress(ProgressEvent {
        ProgressEvent::FileFailed { fileURL, std::make_exception_ptr(FriendlyErrorWrapper(failure)), 0 } });
    run->sendOverall(done);
}

QCoro::Task<QString> DriveUploadManager::uploadWithTokenRefresh(FileAttempt attempt, std::shared_ptr<FolderPhase> phase)
{
    const QUrl fileURL = QUrl::fromLocalFile(attempt.filePath);
    attempt.progress(ProgressEvent { ProgressEvent::FileStarted { fileURL } });
    std::exception_ptr firstFailure;
    QString id;
    try {
        auto first = uploadAttempt(attempt, phase);
        id = co_await std::move(first);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (firstFailure) {
        if (!TokenRefreshHelper::isUnauthorized(firstFailure))
            std::rethrow_exception(firstFailure);
        logManager(QStringLiteral("401 detected, attempting token refresh"), LogLevel::Info);
        auto refreshing = phase->run->tokenProvider->refresh();
        co_await std::move(refreshing);
        attempt.progress(ProgressEvent { ProgressEvent::FileStarted { fileURL } });
        attempt.knownRow.reset();
        auto again = uploadAttempt(attempt, phase);
        id = co_await std::move(again);
    }
    attempt.progress(ProgressEvent { ProgressEvent::FileProgress { fileURL, 1.0 } });
    attempt.progress(ProgressEvent { ProgressEvent::FileSucceeded { fileURL, id } });
    co_return id;
}

QCoro::Task<QString> DriveUploadManager::uploadAttempt(FileAttempt attempt, std::shared_ptr<FolderPhase> phase)
{
    const DriveFolderRun& run = *phase->run;
    DriveUploadRequest request;
    request.filePath = attempt.filePath;
    request.parentID = phase->folderID;
    request.rootID = run.rootID;
    request.relativeTo = run.relativeTo;
    request.session = phase->session;
    request.config = phase->config;
    request.progress = attempt.progress;
    request.recordMapping = attempt.record;
    const QString name = QFileInfo(attempt.filePath).fileName();

    std::optional<FileMapping> row;
    if (attempt.knownRow) {
        row = std::move(*attempt.knownRow);
    } else {
        auto reading = FileMappingStore::shared().mappingAsync(attempt.filePath, run.relativeTo, run.rootID);
        try {
            row = co_await std::move(reading);
        } catch (const std::exception&) {
            row.reset();
        }
    }

    if (row) {
        auto asking = run.tokenProvider->accessToken();
        request.accessToken = co_await std::move(asking);
        request.existingFileID = row->driveFileID;
        std::exception_ptr updateFailure;
        try {
            auto updating = DriveResumableUploader::uploadFile(request);
            const QString id = co_await std::move(updating);
            co_return id;
        } catch (...) {
            updateFailure = std::current_exception();
        }
        // An update that failed falls back to the search; what the failure says decides the row's fate.
        const std::optional<TarnwickError::Case> failedCase = tarnwickCase(updateFailure);
        if (failedCase == TarnwickError::Case::invalidRequest) {
            logManager(QStringLiteral("HTTP 400 with existing mapping for '") + name
                    + QStringLiteral("' (driveFileID: ") + DriveLogText::shortened(row->driveFileID)
                    + QStringLiteral("). Keeping mapping, will try search/create as alternative."),
                LogLevel::Warn);
        } else if (failedCase == TarnwickError::Case::invalidSession
            || failedCase == TarnwickError::Case::fileNotFound) {
            logManager(QStringLiteral("Removing stale mapping for '") + name + QStringLiteral("' (driveFileID: ")
                    + DriveLogText::shortened(row->driveFileID) + QStringLiteral(") due to ")
                    + describeException(updateFailure),
                LogLevel::Info);
            FileMappingStore::shared().removeMappingForDriveFileID(row->driveFileID, true);
        }
    }

    auto asking = run.tokenProvider->accessToken();
    request.accessToken = co_await std::move(asking);
    request.existingFileID.reset();
    // A search or parents check Drive did not answer throws and fails the attempt: only a definite "not here" may
    // make a new file, or a busy Drive would leave a second copy beside the first.
    std::optional<QString> found;
    if (attempt.searchParent) {
        auto searching = DriveFolderResolver::findFile(name, phase->folderID, request.accessToken);
        found = co_await std::move(searching);
    }
    if (found) {
        auto parentsOf = DriveFolderResolver::fetchParents(*found, request.accessToken);
        const std::optional<QStringList> parents = co_await std::move(parentsOf);
        if (parents && parents->contains(phase->folderID))
            request.existingFileID = *found;
    }
    auto uploading = DriveResumableUploader::uploadFile(request);
    const QString id = co_await std::move(uploading);
    co_return id;
}

} // namespace tarnwick
