#include "app/audit/records/backup_audit_discovered_file.h"

#include "core/json_object_reader.h"

namespace tarnwick {

QJsonObject BackupAuditDiscoveredFile::toJson() const
{
    return QJsonObject {
        { QStringLiteral("remoteFileID"), remoteFileID },
        { QStringLiteral("cloudName"), cloudName },
        { QStringLiteral("bookmarkName"), bookmarkName },
    };
}

BackupAuditDiscoveredFile BackupAuditDiscoveredFile::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    return BackupAuditDiscoveredFile {
        reader.requiredString(QStringLiteral("remoteFileID")),
        reader.requiredString(QStringLiteral("cloudName")),
        reader.requiredString(QStringLiteral("bookmarkName")),
    };
}

} // namespace tarnwick
