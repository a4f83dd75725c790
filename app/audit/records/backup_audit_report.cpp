#include "app/audit/records/backup_audit_report.h"

#include "app/audit/records/audit_json.h"
#include "core/decoding_error.h"

#include <QJsonArray>

namespace tarnwick {

BackupAuditReportSummary BackupAuditReport::summary() const
{
    return BackupAuditReportSummary {
        id,
        snapshotCutoff,
        reportCompletedAt,
        status,
        frequencyLabel,
        totalBookmarks,
        totalFiles,
        totalVersions,
        viewed,
    };
}

QJsonObject BackupAuditReport::headJson() const
{
    QJsonObject object = summary().toJson();
    AuditJson::insertOptional(object, QStringLiteral("inventoryCompletedAt"), inventoryCompletedAt);
    object.insert(QStringLiteral("disclaimer"), disclaimer);
    return object;
}

QJsonObject BackupAuditReport::toJson() const
{
    QJsonObject object = headJson();
    QJsonArray bookmarkArray;
    for (const BackupAuditReportBookmark& bookmark : bookmarks)
        bookmarkArray.append(bookmark.toJson());
    object.insert(bookmarksKey, bookmarkArray);
    return object;
}

BackupAuditReport BackupAuditReport::fromJson(const QJsonValue& json)
{
    const BackupAuditReportSummary head = BackupAuditReportSummary::fromJson(json);
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    const QJsonObject object = json.toObject();
    BackupAuditReport report;
    report.id = head.id;
    report.snapshotCutoff = head.snapshotCutoff;
    report.inventoryCompletedAt = AuditJson::optionalDate(object, QStringLiteral("inventoryCompletedAt"));
    report.reportCompletedAt = head.reportCompletedAt;
    report.status = head.status;
    report.frequencyLabel = head.frequencyLabel;
    report.disclaimer = reader.requiredString(QStringLiteral("disclaimer"));
    report.totalBookmarks = head.totalBookmarks;
    report.totalFiles = head.totalFiles;
    report.totalVersions = head.totalVersions;
    report.viewed = head.viewed;
    const QJsonValue bookmarks = object.value(bookmarksKey);
    if (!bookmarks.isArray())
        throw DecodingError::typeMismatch(bookmarksKey, QStringLiteral("an array"));
    for (const QJsonValue& bookmark : bookmarks.toArray())
        report.bookmarks.append(BackupAuditReportBookmark::fromJson(bookmark));
    return report;
}

} // namespace tarnwick
