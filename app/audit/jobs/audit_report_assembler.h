#pragma once

#include "app/audit/jobs/backup_audit_bookmark_catalog.h"
#include "app/audit/records/backup_audit_frozen_revision_row.h"
#include "app/audit/records/backup_audit_report.h"

#include <QList>

#include <optional>

namespace tarnwick {

// Turns a job's frozen rows into the immutable report: grouped by audited root and file, roots in case-insensitive
// order, files in the file browser's order, each file's revisions newest first with their version labels, totals
// and status. A revision frozen more than once (same file, revision id and time) is listed once.
class AuditReportAssembler {
public:
    AuditReportAssembler() = delete;

    // Reads the clock (the report's completion time) and nothing but `entries` besides its arguments.
    static BackupAuditReport assembleReport(const QString& jobID, const QDateTime& snapshotCutoff,
        const QDateTime& inventoryCompletedAt, const std::optional<QString>& frequencyLabel,
        const QList<BackupAuditFrozenRevisionRow>& rows, int failedFileCount,
        const QList<BackupAuditBookmarkCatalog::Entry>& entries);
    // The audited roots of the active vault.
    static BackupAuditReport assembleReport(const QString& jobID, const QDateTime& snapshotCutoff,
        const QDateTime& inventoryCompletedAt, const std::optional<QString>& frequencyLabel,
        const QList<BackupAuditFrozenRevisionRow>& rows, int failedFileCount);

    // The warnings logged before assembly: files found but nothing frozen, or files given up.
    static void logWarnings(int discoveredCount, int failedFileCount, qsizetype rowCount);
};

} // namespace tarnwick
