#pragma once

#include "app/audit/records/backup_audit_discovered_file.h"
#include "app/audit/records/backup_audit_failed_file_record.h"
#include "app/audit/records/backup_audit_frozen_revision_row.h"
#include "app/audit/records/backup_audit_job_state.h"
#include "core/serial_queue.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// The file work of one run of an audit job, away from the thread the run's steps resume on (the main thread). The
// run hands over journal lines, which are gathered and written in one append per journal and step; a checkpoint
// ("job.json") and the progress the screens show, which are written after every line handed over before them; and
// the file work of the run's end. All of it is written in order on a queue of the job's own.
//
// The journals the report is built from (discovered files, frozen revisions) must not lose a line: when one cannot
// be written, the next hand-over throws that failure, so the job pauses and resumes from its last checkpoint. The
// other journals are a record only, and their failures are dropped as before.
//
// Used from one thread, the one that made it. Waits for its queue when it goes.
class AuditJobWriter {
public:
    explicit AuditJobWriter(QString jobDirectory);
    ~AuditJobWriter();
    AuditJobWriter(const AuditJobWriter&) = delete;
    AuditJobWriter& operator=(const AuditJobWriter&) = delete;

    const QString& jobDirectory() const { return m_jobDirectory; }

    // Gathered until the next flush. Each throws the first failure of a report journal met so far.
    void appendDiscoveredFile(const BackupAuditDiscoveredFile& file);
    void appendFolderDone(const QString& folderID);
    void appendFrozenRows(const QList<BackupAuditFrozenRevisionRow>& rows);
    void appendFailedFile(const BackupAuditFailedFileRecord& record);
    void appendCompletedFile(const QString& fileID);
    // Hands the gathered lines over, at the end of a step (a folder, a batch of files). Throws as the appends.
    void flush();

    // Writes "job.json" and shows the job's progress, after everything handed over before. Throws as the appends.
    void checkpoint(const BackupAuditJobState& state);
    // Shows the job's progress after everything handed over before.
    void publishProgress(const BackupAuditJobState& state);
    // The revisions pass's running count; of several waiting, only the newest is written.
    void reportRevisionProgress(int done, int total, const std::optional<QDateTime>& at);
    // Runs `work` on the queue after everything handed over before; it must not throw.
    void run(std::function<void()> work);
    // Frees `value` on the queue: the sets a pass keeps of a large job take long to free.
    template <typename Value> void dispose(Value value)
    {
        run([kept = std::make_shared<Value>(std::move(value))]() mutable { kept.reset(); });
    }

    // Completes without blocking the caller's thread once everything handed over is written, then throws the first
    // failure of a report journal.
    QCoro::Task<void> drain();
    // The same, keeping any failure to itself: for the ends of a run, which have their own reason.
    QCoro::Task<void> settle();

private:
    struct Shared;
    void throwIfFailed() const;
    QCoro::Task<void> waitForQueue();

    const QString m_jobDirectory;
    QList<BackupAuditDiscoveredFile> m_discovered;
    QStringList m_foldersDone;
    QList<BackupAuditFrozenRevisionRow> m_frozen;
    QList<BackupAuditFailedFileRecord> m_failed;
    QStringList m_completed;
    std::shared_ptr<Shared> m_shared;
    // Last, so that it drains before the members its work uses go away.
    SerialQueue m_queue;
};

} // namespace tarnwick
