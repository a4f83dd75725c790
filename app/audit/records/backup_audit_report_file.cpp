#include "app/audit/records/backup_audit_report_file.h"

#include "app/audit/records/audit_json.h"
#include "core/decoding_error.h"

#include <QJsonArray>

namespace tarnwick {

QJsonObject BackupAuditReportFile::toJson() const
{
    QJsonArray versionArray;
    for (const BackupAuditReportVersion& version : versions)
        versionArray.append(version.toJson());
    QJsonObject object {
        { QStringLiteral("remoteFileID"), remoteFileID },
        { QStringLiteral("fileName"), fileName },
        { QStringLiteral("versions"), versionArray },
    };
    AuditJson::insertOptional(object, QStringLiteral("relativePath"), relativePath);
    AuditJson::insertOptional(object, QStringLiteral("fileIdentifier"), fileIdentifier);
    return object;
}

BackupAuditReportFile BackupAuditReportFile::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    BackupAuditReportFile file;
    file.remoteFileID = reader.requiredString(QStringLiteral("remoteFileID"));
    file.fileName = reader.requiredString(QStringLiteral("fileName"));
    file.relativePath = reader.optionalString(QStringLiteral("relativePath"));
    file.fileIdentifier = reader.optionalString(QStringLiteral("fileIdentifier"));
    const QJsonValue versions = json.toObject().value(QStringLiteral("versions"));
    if (!versions.isArray())
        throw DecodingError::typeMismatch(QStringLiteral("versions"), QStringLiteral("an array"));
    for (const QJsonValue& version : versions.toArray())
        file.versions.append(BackupAuditReportVersion::fromJson(version));
    return file;
}

} // namespace tarnwick
