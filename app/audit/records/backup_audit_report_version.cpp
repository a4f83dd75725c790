#include "app/audit/records/backup_audit_report_version.h"

#include "app/audit/records/audit_json.h"
#include "core/decoding_error.h"

namespace tarnwick {

QString BackupAuditReportVersion::identity() const
{
    return remoteFileID + u'-' + revisionID;
}

QJsonObject BackupAuditReportVersion::toJson() const
{
    QJsonObject object {
        { QStringLiteral("revisionID"), revisionID },
        { QStringLiteral("versionLabel"), versionLabel },
        { QStringLiteral("remoteFileID"), remoteFileID },
        { QStringLiteral("revisionTimestamp"), AuditJson::dateText(revisionTimestamp) },
        { QStringLiteral("encryption"), rawValue(encryption) },
    };
    AuditJson::insertOptional(object, QStringLiteral("sizeBytes"), sizeBytes);
    return object;
}

BackupAuditReportVersion BackupAuditReportVersion::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    const QJsonObject object = json.toObject();
    BackupAuditReportVersion version;
    version.revisionID = reader.requiredString(QStringLiteral("revisionID"));
    version.versionLabel = reader.requiredString(QStringLiteral("versionLabel"));
    version.remoteFileID = reader.requiredString(QStringLiteral("remoteFileID"));
    version.sizeBytes = reader.optionalInt64(QStringLiteral("sizeBytes"));
    version.revisionTimestamp = AuditJson::requiredDate(object, QStringLiteral("revisionTimestamp"));
    const QString encryption = reader.requiredString(QStringLiteral("encryption"));
    const std::optional<BackupAuditEncryptionDisplay> display = backupAuditEncryptionDisplay(encryption);
    if (!display)
        throw DecodingError::dataCorrupted(QStringLiteral("unknown encryption value ") + encryption);
    version.encryption = *display;
    return version;
}

} // namespace tarnwick
