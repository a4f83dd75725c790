#include "app/audit/records/backup_audit_report_summary.h"

#include "app/audit/records/audit_json.h"
#include "core/decoding_error.h"

namespace tarnwick {

namespace {

BackupAuditReportStatus requiredStatus(const JsonObjectReader& reader)
{
    const QString text = reader.requiredString(QStringLiteral("status"));
    const std::optional<BackupAuditReportStatus> status = backupAuditReportStatus(text);
    if (!status)
        throw DecodingError::dataCorrupted(QStringLiteral("unknown report status ") + text);
    return *status;
}

} // namespace

QJsonObject BackupAuditReportSummary::toJson() const
{
    QJsonObject object {
        { QStringLiteral("id"), id },
        { QStringLiteral("snapshotCutoff"), AuditJson::dateText(snapshotCutoff) },
        { QStringLiteral("reportCompletedAt"), AuditJson::dateText(reportCompletedAt) },
        { QStringLiteral("status"), rawValue(status) },
        { QStringLiteral("totalBookmarks"), totalBookmarks },
        { QStringLiteral("totalFiles"), totalFiles },
        { QStringLiteral("totalVersions"), totalVersions },
        { QStringLiteral("viewed"), viewed },
    };
    AuditJson::insertOptional(object, QStringLiteral("frequencyLabel"), frequencyLabel);
    return object;
}

BackupAuditReportSummary BackupAuditReportSummary::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    const QJsonObject object = json.toObject();
    BackupAuditReportSummary summary;
    summary.id = reader.requiredString(QStringLiteral("id"));
    summary.snapshotCutoff = AuditJson::requiredDate(object, QStringLiteral("snapshotCutoff"));
    summary.reportCompletedAt = AuditJson::requiredDate(object, QStringLiteral("reportCompletedAt"));
    summary.status = requiredStatus(reader);
    summary.frequencyLabel = reader.optionalString(QStringLiteral("frequencyLabel"));
    summary.totalBookmarks = AuditJson::requiredInt(reader, QStringLiteral("totalBookmarks"));
    summary.totalFiles = AuditJson::requiredInt(reader, QStringLiteral("totalFiles"));
    summary.totalVersions = AuditJson::requiredInt(reader, QStringLiteral("totalVersions"));
    summary.viewed = reader.requiredBool(QStringLiteral("viewed"));
    return summary;
}

} // namespace tarnwick
