#include "app/audit/records/backup_audit_failed_file_record.h"

#include "app/audit/records/audit_json.h"

namespace tarnwick {

QJsonObject BackupAuditFailedFileRecord::toJson() const
{
    return QJsonObject {
        { QStringLiteral("remoteFileID"), remoteFileID },
        { QStringLiteral("errorDescription"), errorDescription },
        { QStringLiteral("recordedAt"), AuditJson::dateText(recordedAt) },
    };
}

BackupAuditFailedFileRecord BackupAuditFailedFileRecord::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    return BackupAuditFailedFileRecord {
        reader.requiredString(QStringLiteral("remoteFileID")),
        reader.requiredString(QStringLiteral("errorDescription")),
        AuditJson::requiredDate(json.toObject(), QStringLiteral("recordedAt")),
    };
}

} // namespace tarnwick
