#pragma once

#include "app/audit/records/backup_audit_report_version.h"

#include <QList>

namespace tarnwick {

// One cloud file in an audit report, with its revisions newest first.
struct BackupAuditReportFile {
    QString remoteFileID;
    QString fileName;
    // Present exactly when fileIdentifier is: the path inside its audited root.
    std::optional<QString> relativePath;
    // The canonical local path when the mapping database knows the file.
    std::optional<QString> fileIdentifier;
    QList<BackupAuditReportVersion> versions;

    QJsonObject toJson() const;
    static BackupAuditReportFile fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditReportFile&) const = default;
};

} // namespace tarnwick
