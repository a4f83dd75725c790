#pragma once

#include "app/audit/records/backup_audit_report_bookmark.h"
#include "app/audit/records/backup_audit_report_summary.h"

namespace tarnwick {

// One stored, immutable audit report: what the cloud held for the audited roots at the snapshot cutoff. After it
// is stored only `viewed` changes.
struct BackupAuditReport {
    // The id of the job that produced it; the report file is named after it.
    QString id;
    QDateTime snapshotCutoff;
    // Absent in a failure report.
    std::optional<QDateTime> inventoryCompletedAt;
    QDateTime reportCompletedAt;
    BackupAuditReportStatus status = BackupAuditReportStatus::completed;
    std::optional<QString> frequencyLabel;
    QString disclaimer;
    int totalBookmarks = 0;
    int totalFiles = 0;
    int totalVersions = 0;
    bool viewed = false;
    QList<BackupAuditReportBookmark> bookmarks;

    // The nine fields the index keeps.
    BackupAuditReportSummary summary() const;

    QJsonObject toJson() const;
    // Every member of toJson() but the bookmarks, which it holds under `bookmarksKey`.
    QJsonObject headJson() const;
    static inline const QString bookmarksKey = QStringLiteral("bookmarks");
    // Throws DecodingError: a report decodes whole or not at all.
    static BackupAuditReport fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditReport&) const = default;
};

} // namespace tarnwick
