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
    // Every member of toJson() but the files, which it holds under `filesKey`.
    QJsonObject headJson() const;
    static inline const QString filesKey = QStringLiteral("files");
    static BackupAuditReportBookmark fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditReportBookmark&) const = default;
};

} // namespace tarnwick
