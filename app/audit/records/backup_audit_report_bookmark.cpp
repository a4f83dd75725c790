#include "app/audit/records/backup_audit_report_bookmark.h"

#include "app/audit/records/audit_json.h"
#include "core/decoding_error.h"

#include <QJsonArray>

namespace tarnwick {

QJsonObject BackupAuditReportBookmark::headJson() const
{
    return QJsonObject {
        { QStringLiteral("name"), name },
        { QStringLiteral("fileCount"), fileCount },
        { QStringLiteral("versionCount"), versionCount },
    };
}

QJsonObject BackupAuditReportBookmark::toJson() const
{
    QJsonArray fileArray;
    for (const BackupAuditReportFile& file : files)
        fileArray.append(file.toJson());
    QJsonObject object = headJson();
    object.insert(filesKey, fileArray);
    return object;
}

BackupAuditReportBookmark BackupAuditReportBookmark::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    BackupAuditReportBookmark bookmark;
    bookmark.name = reader.requiredString(QStringLiteral("name"));
    bookmark.fileCount = AuditJson::requiredInt(reader, QStringLiteral("fileCount"));
    bookmark.versionCount = AuditJson::requiredInt(reader, QStringLiteral("versionCount"));
    const QJsonValue files = json.toObject().value(filesKey);
    if (!files.isArray())
        throw DecodingError::typeMismatch(filesKey, QStringLiteral("an array"));
    for (const QJsonValue& file : files.toArray())
        bookmark.files.append(BackupAuditReportFile::fromJson(file));
    return bookmark;
}

} // namespace tarnwick
