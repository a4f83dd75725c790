#pragma once

#include "app/audit/records/backup_audit_report_file.h"

namespace tarnwick {

// One audited backup root in an audit report.
struct BackupAuditReportBookmark {
    QString name;
    int fileCount = 0;
    int versionCount = 0;
    QList<BackupAuditReportFile> files;

    QJsonObject toJson() const;
    static BackupAuditReportBookmark fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditReportBookmark&) const = default;
};

} // namespace tarnwick
