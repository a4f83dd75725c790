#include "app/audit/records/backup_audit_frozen_revision_row.h"

#include "app/audit/records/audit_json.h"
#include "core/decoding_error.h"

namespace tarnwick {

QString BackupAuditFrozenRevisionRow::revisionKey() const
{
    // Unit separators cannot occur in ids, so the parts never run into each other.
    return remoteFileID + QChar(0x1F) + revisionID + QChar(0x1F) + AuditJson::dateText(revisionTimestamp);
}

QJsonObject BackupAuditFrozenRevisionRow::toJson() const
{
    QJsonObject object {
        { QStringLiteral("remoteFileID"), remoteFileID },
        { QStringLiteral("cloudName"), cloudName },
        { QStringLiteral("displayName"), displayName },
        { QStringLiteral("bookmarkName"), bookmarkName },
        { QStringLiteral("revisionID"), revisionID },
        { QStringLiteral("versionLabel"), versionLabel },
        { QStringLiteral("revisionTimestamp"), AuditJson::dateText(revisionTimestamp) },
        { QStringLiteral("encryption"), rawValue(encryption) },
    };
    AuditJson::insertOptional(object, QStringLiteral("fileIdentifier"), fileIdentifier);
    AuditJson::insertOptional(object, QStringLiteral("sizeBytes"), sizeBytes);
    return object;
}

BackupAuditFrozenRevisionRow BackupAuditFrozenRevisionRow::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    BackupAuditFrozenRevisionRow row;
    row.remoteFileID = reader.requiredString(QStringLiteral("remoteFileID"));
    row.cloudName = reader.requiredString(QStringLiteral("cloudName"));
    row.displayName = reader.requiredString(QStringLiteral("displayName"));
    row.fileIdentifier = reader.optionalString(QStringLiteral("fileIdentifier"));
    row.bookmarkName = reader.requiredString(QStringLiteral("bookmarkName"));
    row.revisionID = reader.requiredString(QStringLiteral("revisionID"));
    row.versionLabel = reader.requiredString(QStringLiteral("versionLabel"));
    row.sizeBytes = reader.optionalInt64(QStringLiteral("sizeBytes"));
    row.revisionTimestamp = AuditJson::requiredDate(json.toObject(), QStringLiteral("revisionTimestamp"));
    const QString encryption = reader.requiredString(QStringLiteral("encryption"));
    const std::optional<BackupAuditEncryptionDisplay> display = backupAuditEncryptionDisplay(encryption);
    if (!display)
        throw DecodingError::dataCorrupted(QStringLiteral("unknown encryption value ") + encryption);
    row.encryption = *display;
    return row;
}

} // namespace tarnwick
