#pragma once

#include "app/audit/records/backup_audit_encryption_display.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick {

// One revision of a file in an audit report.
struct BackupAuditReportVersion {
    QString revisionID;
    // "Version " and a number.
    QString versionLabel;
    QString remoteFileID;
    std::optional<qint64> sizeBytes;
    QDateTime revisionTimestamp;
    BackupAuditEncryptionDisplay encryption = BackupAuditEncryptionDisplay::unknown;

    // remoteFileID + "-" + revisionID.
    QString identity() const;

    QJsonObject toJson() const;
    // Throws DecodingError when a required field is missing or mistyped.
    static BackupAuditReportVersion fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditReportVersion&) const = default;
};

} // namespace tarnwick
