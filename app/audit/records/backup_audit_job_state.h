#pragma once

#include "app/audit/records/backup_audit_discovered_file.h"
#include "app/audit/records/backup_audit_job_phase.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <optional>

namespace tarnwick {

// The state of one audit job, the content of "job.json".
//
// Storage version 2 (every job made now) keeps the per-file facts in the job's JSON-lines files and only counters
// and the two folder lists here; version 1, the legacy layout, keeps the per-file lists inside the state.
struct BackupAuditJobState {
    static constexpr int currentStorageVersion = 2;

    QString jobID;
    QDateTime snapshotCutoff;
    BackupAuditJobPhase phase = BackupAuditJobPhase::discoveringFiles;
    QDateTime startedAt;
    std::optional<QDateTime> lastCheckpointAt;
    std::optional<QDateTime> lastProgressAt;
    std::optional<QString> frequencyLabel;
    int storageVersion = 1;
    int discoveredFileCount = 0;
    int completedRevisionFileCount = 0;
    int failedFileCount = 0;
    // Legacy layout only.
    std::optional<QStringList> failedFileIDs;
    QStringList pendingFolderIDs;
    QStringList completedFolderIDs;
    // Legacy layout only.
    QStringList pendingFileIDs;
    QStringList completedFileIDs;
    QList<BackupAuditDiscoveredFile> discoveredFiles;

    // A new job in the current layout, starting discovery now.
    static BackupAuditJobState newJob(
        const QString& jobID, const QDateTime& now, std::optional<QString> frequencyLabel);

    bool usesLegacyLayout() const { return storageVersion < currentStorageVersion; }
    // The counts as the layout keeps them: the counters, or for the legacy layout the lists.
    int discoveredCount() const;
    int completedCount() const;

    // In the current layout the per-file lists are left out, whatever they hold.
    QJsonObject toJson() const;
    // Only the id, cutoff, phase and start are required; the rest defaults. Legacy states fill zero counters from
    // their lists.
    static BackupAuditJobState fromJson(const QJsonValue& json);
};

} // namespace tarnwick
