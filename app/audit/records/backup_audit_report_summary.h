#pragma once

#include "app/audit/records/backup_audit_report_status.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick {

// The index entry of one stored audit report: what the report list shows without opening the report.
struct BackupAuditReportSummary {
    QString id;
    QDateTime snapshotCutoff;
    QDateTime reportCompletedAt;
    BackupAuditReportStatus status = BackupAuditReportStatus::completed;
    std::optional<QString> frequencyLabel;
    int totalBookmarks = 0;
    int totalFiles = 0;
    int totalVersions = 0;
    bool viewed = false;

    QJsonObject toJson() const;
    static BackupAuditReportSummary fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditReportSummary&) const = default;
};

} // namespace tarnwick
