// The revisions pass of BackupAuditInventoryCollector.

#include "app/audit/jobs/audit_error_classifier.h"
#include "app/audit/jobs/audit_job_writer.h"
#include "app/audit/jobs/backup_audit_inventory_collector.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/audit/jobs/with_timeout.h"
#include "app/audit/records/audit_json.h"
#include "app/engine/interfaces/restore_driver.h"
#include "app/services/app_logger.h"
#include "app/services/theme/date_formatting.h"
#include "core/clock.h"
#include "core/file_system_error.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tarnwick {

namespace {

// All timestamps of the pass come from the shared Clock, so progress times, checkpoint intervals
// and failure records use one time source.
QDateTime now()
{
    return Clock::shared().now();
}

// Reads "discovered-files.jsonl" one line at a time; never the whole file.
class DiscoveredFileStream {
public:
    // A missing file leaves m_file closed, so next() returns nothing at once and the pass sees no
    // discovered files. A file that exists but cannot be opened throws instead.
    explicit DiscoveredFileStream(const QString& path)
        : m_file(path)
    {
        if (!QFile::exists(path))
            return;
        if (!m_file.open(QIODevice::ReadOnly))
            throw FileSystemError::fromDevice(m_file, QStringLiteral("open"), path);
    }

    // The next decodable record; none at the end. Blank, cut-short and undecodable lines are skipped.
    std::optional<BackupAuditDiscoveredFile> next()
    {
        while (m_file.isOpen() && !m_file.atEnd()) {
            const QByteArray line = m_file.readLine().trimmed();
            if (line.isEmpty())
                continue;
            // Only parse failures of type Error are skipped. Any other exception leaves next() and
            // ends the pass.
            try {
                return BackupAuditDiscoveredFile::fromJson(AuditJson::parseObject(line));
            } catch (const Error&) {
                continue;
            }
        }
        return std::nullopt;
    }

private:
    QFile m_file;
};

// The two journals a revisions pass starts from.
struct Journals {
    // File IDs read from the completed-files journal. The pass adds to it as files settle, so
    // recordCompleted counts each ID once.
    QSet<QString> completedIDs;
    // Revision keys of rows already in the frozen inventory. processBatch checks new rows against
    // it and extends it, so no key is appended twice in one pass.
    QSet<QString> frozenKeys;
};

// Runs on a worker thread and touches only its arguments, never collector state.
Journals readJournals(const QString& jobDirectory, const QString& frozenInventoryURL)
{
    return Journals { BackupAuditJobSidecarStore::readCompletedFileIDs(jobDirectory),
        BackupAuditJobSidecarStore::readFrozenRevisionKeys(frozenInventoryURL) };
}

} // namespace

// The whole pass, handed to finishPass as one task. fetchAll does the work.
QCoro::Task<BackupAuditJobState> BackupAuditInventoryCollector::fetchRevisions(BackupAuditJobState state,
    QString frozenInventoryURL, IsCancelled isCancelled, CheckBudget checkBudget, Progress progress,
    Checkpoint checkpoint)
{
    return finishPass(fetchAll(std::move(state), std::move(frozenInventoryURL), std::move(isCancelled),
        std::move(checkBudget), std::move(progress), std::move(checkpoint)));
}

// Walks the discovered files in batches of revisionConcurrency and threads the job state through
// each batch by move. Each batch is processed before the next one is read. An exception from
// processBatch ends the pass while the phase is still fetchingRevisions. The phase becomes
// assembling only after the last batch succeeds.
QCoro::Task<BackupAuditJobState> BackupAuditInventoryCollector::fetchAll(BackupAuditJobState state,
    QString frozenInventoryURL, IsCancelled isCancelled, CheckBudget checkBudget, Progress progress,
    Checkpoint checkpoint)
{
    // Keeps the collector alive across the suspensions below.
    const std::shared_ptr<BackupAuditInventoryCollector> self = shared_from_this();
    state.phase = BackupAuditJobPhase::fetchingRevisions;
    state.lastProgressAt = now();

    auto pass = std::make_shared<RevisionPass>();
    pass->frozenInventoryURL = frozenInventoryURL;
    // Rows a crashed run froze before it could mark their file completed are not written a second time. Both
    // journals of a large job take a while to read: not on the calling thread.
    QFuture<Journals> reading = QtConcurrent::run(&readJournals, m_configuration.jobDir, frozenInventoryURL);
    Journals journals = co_await std::move(reading);
    pass->completedIDs = std::move(journals.completedIDs);
    pass->frozenKeys = std::move(journals.frozenKeys);
    // Clamped so the progress denominator is never zero. With 0 discovered files, progress is
    // reported as n/1.
    pass->total = std::max(state.discoveredFileCount, 1);
    // The checkpoint baseline starts at the last saved checkpoint. A job never checkpointed starts
    // its interval now.
    pass->completedAtCheckpoint = state.completedRevisionFileCount;
    pass->checkpointTime = state.lastCheckpointAt.value_or(now());
    pass->isCancelled = std::move(isCancelled);
    pass->checkBudget = std::move(checkBudget);
    pass->progress = std::move(progress);
    pass->checkpoint = std::move(checkpoint);

    // A concurrency of 0 or below still gives batches of one file.
    const int batchSize = std::max(m_configuration.revisionConcurrency, 1);
    QList<BackupAuditDiscoveredFile> batch;
    batch.reserve(batchSize);
    QSet<QString> taken;
    // Skips files completed in an earlier run and IDs repeated in the discovered list. It returns
    // true only when the batch has just filled. For example, with batchSize 3, the third new file
    // returns true and the batch is processed.
    const auto take = [&](const BackupAuditDiscoveredFile& file) {
        if (pass->completedIDs.contains(file.remoteFileID) || taken.contains(file.remoteFileID))
            return false;
        taken.insert(file.remoteFileID);
        batch.append(file);
        return batch.size() == batchSize;
    };

    if (state.usesLegacyLayout()) {
        // A copy, because state is moved into processBatch inside the loop. Iterating
        // state.discoveredFiles directly would read a moved-from object.
        const QList<BackupAuditDiscoveredFile> files = state.discoveredFiles;
        for (const BackupAuditDiscoveredFile& file : files) {
            if (!take(file))
                continue;
            // The state is moved in and replaced by the batch's result. The batch is cleared only
            // once that has succeeded.
            QCoro::Task<BackupAuditJobState> processing = processBatch(batch, std::move(state), pass);
            state = co_await std::move(processing);
            batch.clear();
        }
    } else {
        DiscoveredFileStream stream(BackupAuditJobSidecarStore::fileIn(
            m_configuration.jobDir, BackupAuditJobSidecarStore::discoveredFilesName));
        while (const std::optional<BackupAuditDiscoveredFile> file = stream.next()) {
            if (!take(*file))
                continue;
            QCoro::Task<BackupAuditJobState> processing = processBatch(batch, std::move(state), pass);
            state = co_await std::move(processing);
            batch.clear();
        }
    }
    // The remainder, with fewer than batchSize files, when the file count is not a multiple of it.
    if (!batch.isEmpty()) {
        QCoro::Task<BackupAuditJobState> processing = processBatch(batch, std::move(state), pass);
        state = co_await std::move(processing);
    }
    m_writer->dispose(std::move(pass));
    m_writer->dispose(std::move(taken));
    state.phase = BackupAuditJobPhase::assembling;
    co_return state;
}

QCoro::Task<BackupAuditJobState> BackupAuditInventoryCollector::processBatch(
    QList<BackupAuditDiscoveredFile> batch, BackupAuditJobState state, std::shared_ptr<RevisionPass> pass)
{
    // Keeps the collector alive while the child tasks are suspended.
    const std::shared_ptr<BackupAuditInventoryCollector> self = shared_from_this();
    // Checked once, before any file of the batch is fetched.
    throwIfStopped(pass->isCancelled, pass->checkBudget);

    // All files of the batch at once; their results in the order they finish.
    auto results = std::make_shared<std::vector<FileRevisionBatchResult>>();
    std::vector<QCoro::Task<void>> children;
    children.reserve(static_cast<size_t>(batch.size()));
    for (const BackupAuditDiscoveredFile& file : std::as_const(batch))
        children.push_back(revisionResult(file, pass->isCancelled, results));
    // Awaiting in list order only waits for all children. The result order comes from
    // revisionResult appending as each one finishes.
    for (QCoro::Task<void>& child : children)
        co_await std::move(child);

    // Holds the last retryable error. The loop goes on, so the batch's other results are still
    // recorded before the rethrow below.
    std::exception_ptr retryLater;
    for (FileRevisionBatchResult& result : *results) {
        if (!result.error) {
            // Rows whose key is already frozen are dropped, so rows a crashed run froze are not
            // appended again.
            QList<BackupAuditFrozenRevisionRow> newRows;
            for (BackupAuditFrozenRevisionRow& row : result.rows) {
                if (!pass->frozenKeys.contains(row.revisionKey()))
                    newRows.append(std::move(row));
            }
            for (const BackupAuditFrozenRevisionRow& row : std::as_const(newRows))
                pass->frozenKeys.insert(row.revisionKey());
            m_writer->appendFrozenRows(newRows);
            // The file's rows are handed to the writer before it is marked completed.
            recordCompleted(result.fileID, *pass, state);
            continue;
        }
        switch (AuditErrorClassifier::classify(result.error)) {
        case AuditErrorDisposition::retryable:
            // The file stays pending for the next run.
            retryLater = result.error;
            break;
        // A skipped file is recorded as failed and also as completed, so it is not fetched again
        // on resume.
        case AuditErrorDisposition::skip:
            recordFailed(result.fileID, result.error, state);
            recordCompleted(result.fileID, *pass, state);
            break;
        case AuditErrorDisposition::fatal:
            // Rethrows at once. Later results of the batch are not recorded and the flush below
            // does not run.
            std::rethrow_exception(result.error);
        }
    }
    // What this batch settled is handed over even when a file of it must wait for the next run.
    m_writer->flush();
    if (retryLater)
        std::rethrow_exception(retryLater);

    state.lastProgressAt = now();
    if (pass->progress)
        pass->progress(state.completedRevisionFileCount, pass->total, state.lastProgressAt);
    // A checkpoint is due when checkpointFileCount files have completed since the last one, or
    // when checkpointSeconds have passed.
    const bool manyFiles = state.completedRevisionFileCount - pass->completedAtCheckpoint >= checkpointFileCount;
    if (manyFiles || pass->checkpointTime.secsTo(now()) >= checkpointSeconds) {
        if (pass->checkpoint)
            pass->checkpoint(state);
        // The baseline is reset even when no checkpoint callback is set, so the interval restarts
        // either way.
        pass->completedAtCheckpoint = state.completedRevisionFileCount;
        pass->checkpointTime = now();
    }
    AppLogger::log(QStringLiteral("[BackupAuditReport] revisions ") + QString::number(state.completedRevisionFileCount)
            + u'/' + QString::number(pass->total) + QStringLiteral(" job ") + state.jobID,
        LogLevel::Info);
    co_return state;
}

// Fetches one file's rows and stores the outcome in results instead of throwing. One failing file
// therefore does not abort its siblings. Task cancellation is checked before the pass's own
// cancellation, and each gives its own error type.
QCoro::Task<void> BackupAuditInventoryCollector::revisionResult(BackupAuditDiscoveredFile file, IsCancelled isCancelled,
    std::shared_ptr<std::vector<FileRevisionBatchResult>> results)
{
    FileRevisionBatchResult result { file.remoteFileID, {}, nullptr };
    if (m_configuration.task.isCancelled()) {
        result.error = std::make_exception_ptr(TaskCancellationError());
    } else if (isCancelled && isCancelled()) {
        result.error = std::make_exception_ptr(
            BackupAuditReportGenerationError(BackupAuditReportGenerationError::Case::cancelled));
    } else {
        try {
            const std::shared_ptr<BackupAuditInventoryCollector> self = shared_from_this();
            // The lambda holds self and its own copy of file, so the fetch keeps the collector and
            // its input while withTimeout runs it.
            std::function<QCoro::Task<QList<BackupAuditFrozenRevisionRow>>()> fetch
                = [self, file] { return self->frozenRows(file); };
            QCoro::Task<QList<BackupAuditFrozenRevisionRow>> limited = withTimeout<QList<BackupAuditFrozenRevisionRow>>(
                m_configuration.requestTimeout, m_configuration.task, fetch);
            result.rows = co_await std::move(limited);
        } catch (...) {
            result.error = std::current_exception();
        }
    }
    results->push_back(std::move(result));
}

// Lists the file's revisions and keeps those whose modified time parses and is at or before
// snapshotCutoff. It orders them newest first and numbers them so the oldest is "Version 1". For
// example, kept times t1<t2<t3 sort to t3,t2,t1 at positions 0,1,2, which gives Version 3,2,1.
QCoro::Task<QList<BackupAuditFrozenRevisionRow>> BackupAuditInventoryCollector::frozenRows(
    BackupAuditDiscoveredFile file)
{
    const std::shared_ptr<BackupAuditInventoryCollector> self = shared_from_this();
    QCoro::Task<QList<FileRevision>> listing = m_configuration.restoreDriver->listRevisions(file.remoteFileID);
    const QList<FileRevision> revisions = co_await std::move(listing);

    struct Kept {
        FileRevision revision;
        QDateTime time;
    };
    std::vector<Kept> kept;
    for (const FileRevision& revision : revisions) {
        // A revision without a modified time, or with one that does not parse, is left out of the
        // inventory.
        if (!revision.modifiedTime || revision.modifiedTime->isEmpty())
            continue;
        const std::optional<QDateTime> time = parseFlexibleDate(*revision.modifiedTime);
        if (time && *time <= m_configuration.snapshotCutoff)
            kept.push_back(Kept { revision, *time });
    }
    // With nothing kept, the mapping lookup is skipped.
    if (kept.empty())
        co_return QList<BackupAuditFrozenRevisionRow>();

    QCoro::Task<std::optional<FileMapping>> lookup = m_configuration.mappingLookup(file.remoteFileID);
    const std::optional<FileMapping> mapping = co_await std::move(lookup);
    const BackupAuditEncryptionDisplay encryption
        = resolveEncryptionDisplay(mapping ? &*mapping : nullptr, file.cloudName);
    // The display name is taken from the mapping's path file name first. If there is no mapping,
    // it is the original filename of the first kept revision in listing order (before sorting).
    // Otherwise it is cloudName.
    QString displayName = file.cloudName;
    if (mapping)
        displayName = QFileInfo(mapping->canonicalPath).fileName();
    else if (kept.front().revision.originalFilename && !kept.front().revision.originalFilename->isEmpty())
        displayName = *kept.front().revision.originalFilename;
    const std::optional<QString> fileIdentifier
        = mapping ? std::optional<QString>(mapping->canonicalPath) : std::nullopt;

    // Stable, so revisions with equal times keep their listing order.
    std::stable_sort(
        kept.begin(), kept.end(), [](const Kept& left, const Kept& right) { return left.time > right.time; });
    QList<BackupAuditFrozenRevisionRow> rows;
    const int count = static_cast<int>(kept.size());
    for (int position = 0; position < count; ++position) {
        const Kept& revision = kept[static_cast<size_t>(position)];
        rows.append(BackupAuditFrozenRevisionRow { file.remoteFileID, file.cloudName, displayName, fileIdentifier,
            file.bookmarkName, revision.revision.id, QStringLiteral("Version ") + QString::number(count - position),
            revision.revision.size, revision.time, encryption });
    }
    co_return rows;
}

// Idempotent per file ID within a pass, so the completed count rises once per file even if a file
// settles twice.
void BackupAuditInventoryCollector::recordCompleted(
    const QString& fileID, RevisionPass& pass, BackupAuditJobState& state) const
{
    if (pass.completedIDs.contains(fileID))
        return;
    pass.completedIDs.insert(fileID);
    // Counted even when its line cannot be written; at worst the file is fetched again after a restart, without new
    // rows.
    m_writer->appendCompletedFile(fileID);
    ++state.completedRevisionFileCount;
}

// No duplicate check: each call appends a line and adds one to failedFileCount.
void BackupAuditInventoryCollector::recordFailed(
    const QString& fileID, std::exception_ptr error, BackupAuditJobState& state) const
{
    const QString description = describeException(error);
    // Counted even when its line cannot be written: the report is partial all the same.
    m_writer->appendFailedFile(BackupAuditFailedFileRecord { fileID, description, now() });
    ++state.failedFileCount;
    AppLogger::log(QStringLiteral("[BackupAuditReport] skipped file ") + fileID + QStringLiteral(": ") + description,
        LogLevel::Warn);
}

} // namespace tarnwick
