/*
 * Collects an audit job's journal lines on the run's thread, then writes them, the checkpoints and
 * the progress, in order, on one serial queue. Appends go into member lists, and flush moves them
 * all into a single queued task that appends each journal once. A failure of the discovered-files
 * or frozen-rows journal is kept in the shared block, and the next append, flush, checkpoint or
 * drain rethrows it. The shared block is reference-counted, so queued tasks keep it alive, and it
 * also merges revision progress so that at most one progress task waits on the queue.
 */
#include "app/audit/jobs/audit_job_writer.h"

#include "app/audit/jobs/audit_job_interruptions.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "core/error.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace tarnwick {

namespace {

using Store = BackupAuditJobSidecarStore;

const QString queueLabel = QStringLiteral("com.quorvane.Tarnwick.auditJob");

// total starts at 1, not 0.
struct RevisionProgress {
    int done = 0;
    int total = 1;
    std::optional<QDateTime> at;
};

} // namespace

// What the queue's work shares with the run: the first failure of a report journal, and the newest revision count
// waiting to be written.
struct AuditJobWriter::Shared {
    std::mutex mutex;
    std::exception_ptr failure;
    std::optional<RevisionProgress> progress;

    // Later failures are dropped, so the error the run rethrows is always the earliest one.
    void keepFirstFailure(std::exception_ptr error)
    {
        std::lock_guard guard(mutex);
        if (!failure)
            failure = std::move(error);
    }
};

AuditJobWriter::AuditJobWriter(QString jobDirectory)
    : m_jobDirectory(std::move(jobDirectory))
    , m_shared(std::make_shared<Shared>())
    , m_queue(queueLabel)
{
}

AuditJobWriter::~AuditJobWriter()
{
    // Blocks until every queued task has run, because those tasks may use the writer's directory
    // and state.
    m_queue.waitUntilIdle();
}

void AuditJobWriter::throwIfFailed() const
{
    std::exception_ptr failure;
    {
        // Copied under the lock and rethrown outside it, so the mutex is never held while the
        // exception unwinds.
        std::lock_guard guard(m_shared->mutex);
        failure = m_shared->failure;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void AuditJobWriter::appendDiscoveredFile(const BackupAuditDiscoveredFile& file)
{
    throwIfFailed();
    m_discovered.append(file);
}

void AuditJobWriter::appendFolderDone(const QString& folderID)
{
    throwIfFailed();
    m_foldersDone.append(folderID);
}

void AuditJobWriter::appendFrozenRows(const QList<BackupAuditFrozenRevisionRow>& rows)
{
    throwIfFailed();
    m_frozen.append(rows);
}

void AuditJobWriter::appendFailedFile(const BackupAuditFailedFileRecord& record)
{
    throwIfFailed();
    m_failed.append(record);
}

void AuditJobWriter::appendCompletedFile(const QString& fileID)
{
    throwIfFailed();
    m_completed.append(fileID);
}

void AuditJobWriter::flush()
{
    throwIfFailed();
    // With nothing gathered, no task is queued.
    if (m_discovered.isEmpty() && m_foldersDone.isEmpty() && m_frozen.isEmpty() && m_failed.isEmpty()
        && m_completed.isEmpty())
        return;
    // A file's frozen rows and its failure are on disk before the line that marks it completed.
    m_queue.async([directory = m_jobDirectory, shared = m_shared, discovered = std::exchange(m_discovered, {}),
                      foldersDone = std::exchange(m_foldersDone, {}), frozen = std::exchange(m_frozen, {}),
                      failed = std::exchange(m_failed, {}), completed = std::exchange(m_completed, {})] {
        // Catches every exception and keeps it as the shared failure, to be rethrown on the run's
        // thread.
        const auto appendRequired = [&shared](const std::function<void()>& append) {
            try {
                append();
            } catch (...) {
                shared->keepFirstFailure(std::current_exception());
            }
        };
        // A record only: a line that cannot be written is counted all the same, or listed again after a restart.
        const auto appendRecord = [](const std::function<void()>& append) {
            try {
                append();
            } catch (const Error&) {
            }
        };
        appendRequired(
            [&] { Store::appendDiscoveredFiles(discovered, Store::fileIn(directory, Store::discoveredFilesName)); });
        appendRequired([&] { Store::appendFrozenRows(frozen, Store::fileIn(directory, Store::frozenInventoryName)); });
        appendRecord([&] { Store::appendFailedFiles(failed, Store::fileIn(directory, Store::failedFilesName)); });
        appendRecord([&] { Store::appendLines(completed, Store::fileIn(directory, Store::completedFilesName)); });
        appendRecord([&] { Store::appendLines(foldersDone, Store::fileIn(directory, Store::foldersDoneName)); });
    });
}

void AuditJobWriter::checkpoint(const BackupAuditJobState& state)
{
    flush();
    m_queue.async([directory = m_jobDirectory, state] {
        Store::saveJobState(state, directory);
        Store::publishGenerationProgress(state);
    });
}

void AuditJobWriter::publishProgress(const BackupAuditJobState& state)
{
    m_queue.async([state] { Store::publishGenerationProgress(state); });
}

// Merges reports: when a task is already waiting, only the value is replaced. For example, three
// reports made before the queue runs lead to a single write of the third.
void AuditJobWriter::reportRevisionProgress(int done, int total, const std::optional<QDateTime>& at)
{
    bool waiting = false;
    {
        std::lock_guard guard(m_shared->mutex);
        waiting = m_shared->progress.has_value();
        m_shared->progress = RevisionProgress { done, total, at };
    }
    if (waiting)
        return;
    m_queue.async([shared = m_shared] {
        std::optional<RevisionProgress> newest;
        {
            std::lock_guard guard(shared->mutex);
            newest = std::exchange(shared->progress, std::nullopt);
        }
        if (newest)
            AuditJobInterruptions::reportRevisionProgress(newest->done, newest->total, newest->at);
    });
}

void AuditJobWriter::run(std::function<void()> work)
{
    m_queue.async(std::move(work));
}

QCoro::Task<void> AuditJobWriter::waitForQueue()
{
    SerialQueue* queue = &m_queue;
    // The blocking wait runs on a pool thread, so the caller's thread keeps running its event
    // loop.
    QFuture<void> idle = QtConcurrent::run([queue] { queue->waitUntilIdle(); });
    co_await std::move(idle);
}

QCoro::Task<void> AuditJobWriter::drain()
{
    flush();
    QCoro::Task<void> waiting = waitForQueue();
    co_await std::move(waiting);
    // Checked after the queue is idle, so failures from the lines flushed just above are seen too.
    throwIfFailed();
}

QCoro::Task<void> AuditJobWriter::settle()
{
    try {
        flush();
    } catch (...) {
        // The end that follows has its own reason.
    }
    QCoro::Task<void> waiting = waitForQueue();
    co_await std::move(waiting);
}

} // namespace tarnwick
