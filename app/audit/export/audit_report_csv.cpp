#include "app/audit/export/audit_report_csv.h"

#include "app/audit/audit_collation.h"
#include "app/audit/records/backup_audit_report.h"

#include <algorithm>

namespace tarnwick {

namespace {

QString timestamp(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

const QString& sortKey(const BackupAuditReportFile& file)
{
    return file.relativePath && !file.relativePath->isEmpty() ? *file.relativePath : file.fileName;
}

} // namespace

QString AuditReportCSV::escapeField(const QString& text)
{
    QString field = text;
    // Spreadsheets also read a formula after a leading tab or carriage return.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(u'\'');
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') && !field.contains(u'\r'))
        return field;
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QByteArray AuditReportCSV::make(const BackupAuditReport& report)
{
    QStringList lines { escapeField(titleLine), headerLine };
    const QString reportID = escapeField(report.id);
    const QString generatedAt = escapeField(timestamp(report.reportCompletedAt));
    const QString snapshotCutoff = escapeField(timestamp(report.snapshotCutoff));
    for (const BackupAuditReportBookmark& bookmark : report.bookmarks) {
        QList<BackupAuditReportFile> files = bookmark.files;
        std::stable_sort(
            files.begin(), files.end(), [](const BackupAuditReportFile& left, const BackupAuditReportFile& right) {
                return AuditCollation::standardLess(sortKey(left), sortKey(right));
            });
        const QString bookmarkName = escapeField(bookmark.name);
        for (const BackupAuditReportFile& file : std::as_const(files)) {
            const QString fileName = escapeField(file.fileName);
            const QString fileIdentifier = escapeField(file.fileIdentifier.value_or(QString()));
            for (const BackupAuditReportVersion& version : file.versions) {
                const QStringList fields { reportID, generatedAt, snapshotCutoff, bookmarkName, fileName,
                    fileIdentifier, escapeField(version.versionLabel), escapeField(displayText(version.encryption)),
                    version.sizeBytes ? QString::number(*version.sizeBytes) : QString(),
                    escapeField(timestamp(version.revisionTimestamp)) };
                lines.append(fields.join(u','));
            }
        }
    }
    return lines.join(u'\n').toUtf8();
}

} // namespace tarnwick
