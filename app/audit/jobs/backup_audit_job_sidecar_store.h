#pragma once

#include "app/audit/records/backup_audit_discovered_file.h"
#include "app/audit/records/backup_audit_failed_file_record.h"
#include "app/audit/records/backup_audit_frozen_revision_row.h"
#include "app/audit/records/backup_audit_job_state.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

class BackupAuditReportStore;

// Every read and write of an audit job's directory: the state file "job.json" and the append-only journals
// ("discovered-files.jsonl", "folders-done.jsonl", "completed-files.jsonl", "failed-files.jsonl",
// "frozen-inventory.jsonl"). Holds nothing between calls and takes no lock: the audit job lock keeps one job at a
// time, and only that job's run writes its directory.
//
// A crash may cut the last line of a journal short. Readers skip such a line, and the next append first ends it
// so the new record is whole. "job.json" is replaced in one rename of a fully written, synced file.
class BackupAuditJobSidecarStore {
public:
    BackupAuditJobSidecarStore() = delete;

    static inline const QString jobFileName = QStringLiteral("job.json");
    static inline const QString jobTemporaryFileName = QStringLiteral("job.json.tmp");
    static inline const QString discoveredFilesName = QStringLiteral("discovered-files.jsonl");
    static inline const QString foldersDoneName = QStringLiteral("folders-done.jsonl");
    static inline const QString completedFilesName = QStringLiteral("completed-files.jsonl");
    static inline const QString failedFilesName = QStringLiteral("failed-files.jsonl");
    static inline const QString frozenInventoryName = QStringLiteral("frozen-inventory.jsonl");
    static inline const QString migratedFailureDescription = QStringLiteral("Migrated from legacy job state");

    struct Job {
        QString directory;
        BackupAuditJobState state;
    };

    static QString fileIn(const QString& jobDirectory, const QString& name);
    static bool isResumable(BackupAuditJobPhase phase);

    // None when "job.json" is missing, unreadable or undecodable. In the current layout the counters are corrected
    // from the journals (each only when its journal yields more than zero): this reads every journal, so only a run
    // that resumes the job asks for it, and never on the main thread.
    static std::optional<BackupAuditJobState> loadJobState(const QString& jobDirectory);
    // "job.json" alone, with the counters of its last checkpoint: what the tick, the watchdog and the ends of a run
    // need, at the cost of one small file whatever the size of the job.
    static std::optional<BackupAuditJobState> readJobState(const QString& jobDirectory);
    // Stamps "lastCheckpointAt" on a copy and writes it; the current layout writes no per-file lists. Failures are
    // silent: the last good "job.json" stays.
    static void saveJobState(const BackupAuditJobState& state, const QString& jobDirectory);

    // The newest job in a resumable phase (by last checkpoint, else start; on equal times the first listed), with
    // the counters of its last checkpoint (readJobState).
    static std::optional<Job> inProgressJob(const BackupAuditReportStore& store);
    static std::optional<Job> inProgressJob(const QString& inProgressDirectory);
    // The newest in-progress job when it is paused and its last checkpoint (else start) lies strictly more than
    // `olderThanDays` calendar days back.
    static std::optional<Job> stalePausedJob(int olderThanDays, const BackupAuditReportStore& store);

    // Writes the job's progress to the "auditReports." settings and posts the change.
    static void publishGenerationProgress(const BackupAuditJobState& state);
    // Moves a legacy state's lists into the journals and saves it in the current layout; nothing for a current one.
    static void migrateLegacyJobState(BackupAuditJobState& state, const QString& jobDirectory);

    // Appends `text` exactly as given (callers end it with a line feed). Throws FileSystemError.
    static void appendLine(const QString& text, const QString& fileURL);
    static void appendDiscoveredFile(const BackupAuditDiscoveredFile& file, const QString& fileURL);
    static void appendFailedFile(const BackupAuditFailedFileRecord& record, const QString& fileURL);
    // The rows of one file in one write, so a file's rows are never interleaved with another's.
    static void appendFrozenRows(const QList<BackupAuditFrozenRevisionRow>& rows, const QString& fileURL);
    // Several records or ids in one write; nothing for an empty list.
    static void appendDiscoveredFiles(const QList<BackupAuditDiscoveredFile>& files, const QString& fileURL);
    static void appendFailedFiles(const QList<BackupAuditFailedFileRecord>& records, const QString& fileURL);
    static void appendLines(const QStringList& ids, const QString& fileURL);

    static QSet<QString> readDiscoveredFileIDs(const QString& jobDirectory);
    static QSet<QString> readCompletedFileIDs(const QString& jobDirectory);
    static int failedFileLineCount(const QString& jobDirectory);
    static QList<BackupAuditFrozenRevisionRow> readFrozenRows(const QString& fileURL);
    // The revisionKey() of every frozen row.
    static QSet<QString> readFrozenRevisionKeys(const QString& fileURL);

    // The non-empty lines of a journal as raw bytes. Only a line feed separates lines; a carriage return and line
    // feed pair does not. A missing or unreadable file has none.
    static QList<QByteArray> readLines(const QString& fileURL);

    // Called after every journal append and every "job.json" write with the file's path, so tests can stop the
    // process at any step of a job.
    using WriteObserver = std::function<void(const QString& fileURL)>;
    static void setWriteObserverForTesting(WriteObserver observer);

private:
    static void appendBytes(const QByteArray& bytes, const QString& fileURL);
    // Nothing for an empty list.
    template <typename Record> static void appendRecords(const QList<Record>& records, const QString& fileURL);
    static void notifyWrite(const QString& fileURL);
};

} // namespace tarnwick
