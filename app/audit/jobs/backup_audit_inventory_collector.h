#pragma once

#include "app/audit/jobs/backup_audit_bookmark_catalog.h"
#include "app/audit/records/backup_audit_frozen_revision_row.h"
#include "app/audit/records/backup_audit_job_state.h"
#include "app/engine/interfaces/cloud_item.h"
#include "app/mapping/file_mapping.h"
#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class AuditJobWriter;
class RestoreDriver;

// The part of an audit job that talks to the cloud, through the restore driver: discovery walks the backup root
// breadth first and journals every file once; the revisions pass lists each discovered file's revisions and
// freezes those at or before the snapshot cutoff. Both passes resume from the job's journals and the state the
// caller saved at checkpoints. The collector retries nothing: it throws, and the phase driver decides.
//
// One collector serves one run of one job; the caller holds it through a shared pointer for the whole run.
class BackupAuditInventoryCollector : public std::enable_shared_from_this<BackupAuditInventoryCollector> {
public:
    using IsCancelled = std::function<bool()>;
    // Throws when the job must stop now (a backup started, the time slice ran out, a cancel request).
    using CheckBudget = std::function<void()>;
    using Checkpoint = std::function<void(const BackupAuditJobState&)>;
    using Progress = std::function<void(int done, int total, const std::optional<QDateTime>& at)>;
    using MappingLookup = std::function<QCoro::Task<std::optional<FileMapping>>(QString remoteFileID)>;

    static constexpr int defaultRevisionConcurrency = 6;
    static constexpr std::chrono::milliseconds defaultRequestTimeout { 120000 };
    // In discovery a checkpoint follows every 25th folder, the folder that brought the 500th new file, or 30 seconds;
    // in the revisions pass, the batch that completed the 500th file, or 30 seconds.
    static constexpr int checkpointFolderCount = 25;
    static constexpr int checkpointFileCount = 500;
    static constexpr qint64 checkpointSeconds = 30;

    struct Configuration {
        std::shared_ptr<RestoreDriver> restoreDriver;
        QDateTime snapshotCutoff;
        QList<BackupAuditBookmarkCatalog::Entry> bookmarkEntries;
        int revisionConcurrency = defaultRevisionConcurrency;
        // The limit of one folder listing and of one file's revision fetch.
        std::chrono::milliseconds requestTimeout = defaultRequestTimeout;
        QString jobDir;
        // Writes the journals away from the calling thread; one of its own over jobDir when none is given.
        std::shared_ptr<AuditJobWriter> writer;
        MappingLookup mappingLookup;
        // Cancelled when the run's task is: by the cancel action or the stall watchdog.
        CancellationToken task;
    };

    static std::shared_ptr<BackupAuditInventoryCollector> make(Configuration configuration);

    // Walks from the backup root (or resumes the walk of the state's folder lists) until no folder is left and
    // returns the state, its journals written; every other way out is a thrown error. A folder below the root whose
    // listing the provider refuses for good (a 4xx answer) is given up and counted as failed, so the job neither
    // stops nor loops on it.
    QCoro::Task<BackupAuditJobState> discoverFiles(
        BackupAuditJobState state, IsCancelled isCancelled, CheckBudget checkBudget, Checkpoint checkpoint);

    // Fetches the revisions of every discovered file not yet completed, in batches run together, and returns the
    // state in phase assembling, its journals written. A revision already frozen by an earlier run of this job is
    // never written again.
    QCoro::Task<BackupAuditJobState> fetchRevisions(BackupAuditJobState state, QString frozenInventoryURL,
        IsCancelled isCancelled, CheckBudget checkBudget, Progress progress, Checkpoint checkpoint);

    // The rows of one file's revisions at or before the cutoff, newest first.
    QCoro::Task<QList<BackupAuditFrozenRevisionRow>> frozenRows(BackupAuditDiscoveredFile file);

private:
    explicit BackupAuditInventoryCollector(Configuration configuration);

    struct FileRevisionBatchResult {
        QString fileID;
        QList<BackupAuditFrozenRevisionRow> rows;
        std::exception_ptr error;
    };

    // What one revisions pass keeps between batches.
    struct RevisionPass {
        QString frozenInventoryURL;
        QSet<QString> completedIDs;
        QSet<QString> frozenKeys;
        int total = 1;
        int completedAtCheckpoint = 0;
        QDateTime checkpointTime;
        IsCancelled isCancelled;
        CheckBudget checkBudget;
        Progress progress;
        Checkpoint checkpoint;
    };

    // What one discovery pass keeps between folders; the state it returns is built up here.
    struct DiscoveryPass {
        BackupAuditJobState state;
        // Every file already journalled, by remote id: each is journalled once.
        QSet<QString> known;
        QSet<QString> completedFolders;
        int runningCount = 0;
        int countAtCheckpoint = 0;
        int foldersSinceCheckpoint = 0;
        QDateTime checkpointTime;
        IsCancelled isCancelled;
        CheckBudget checkBudget;
        Checkpoint checkpoint;
    };

    QCoro::Task<BackupAuditJobState> walk(
        BackupAuditJobState state, IsCancelled isCancelled, CheckBudget checkBudget, Checkpoint checkpoint);
    QCoro::Task<QString> backupRootID();
    QCoro::Task<QSet<QString>> journalledFileIDs();
    QCoro::Task<void> discoverFolder(QString folderID, std::shared_ptr<DiscoveryPass> pass);
    QCoro::Task<QList<CloudItem>> listFolder(QString folderID);
    QCoro::Task<void> recordItems(QList<CloudItem> items, std::shared_ptr<DiscoveryPass> pass);
    void completeFolder(const QString& folderID, DiscoveryPass& pass) const;
    void checkpointIfDue(DiscoveryPass& pass) const;
    QCoro::Task<BackupAuditJobState> fetchAll(BackupAuditJobState state, QString frozenInventoryURL,
        IsCancelled isCancelled, CheckBudget checkBudget, Progress progress, Checkpoint checkpoint);
    // Runs a pass to its end and waits until its lines are written; then throws the pass's failure, or a journal's.
    QCoro::Task<BackupAuditJobState> finishPass(QCoro::Task<BackupAuditJobState> pass);
    void throwIfStopped(const IsCancelled& isCancelled, const CheckBudget& checkBudget) const;
    void giveUpFolder(BackupAuditJobState& state, const QString& folderID, std::exception_ptr error) const;
    QCoro::Task<BackupAuditJobState> processBatch(
        QList<BackupAuditDiscoveredFile> batch, BackupAuditJobState state, std::shared_ptr<RevisionPass> pass);
    QCoro::Task<void> revisionResult(BackupAuditDiscoveredFile file, IsCancelled isCancelled,
        std::shared_ptr<std::vector<FileRevisionBatchResult>> results);
    void recordCompleted(const QString& fileID, RevisionPass& pass, BackupAuditJobState& state) const;
    void recordFailed(const QString& fileID, std::exception_ptr error, BackupAuditJobState& state) const;

    const Configuration m_configuration;
    const std::shared_ptr<AuditJobWriter> m_writer;
};

} // namespace tarnwick
