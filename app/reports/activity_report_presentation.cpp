#include "app/reports/activity_report_presentation.h"

#include "app/reports/report_link.h"
#include "app/reports/report_status_badge.h"
#include "app/services/theme/date_formatting.h"
#include "core/reports/no_folders_report.h"
#include "core/reports/restore_access_report_formatting.h"

namespace tarnwick {

namespace {

using Formatting = RestoreAccessReportFormatting;

QString exportLinkOf(const BackupReport& report)
{
    if (!report.notes())
        return QString();
    const std::optional<QUrl> link = firstLink(*report.notes());
    return link ? link->toString() : QString();
}

// The failed counter is left out when the failures are folders whose access must be restored.
bool showsFailedCount(const BackupReport& report)
{
    return report.failedFileCount() >= 1 && !Formatting::needsRestoreAccess(report.notes());
}

// A run that found no folder chosen says so where the counts would stand.
QString noFoldersText(const BackupReport& report)
{
    return NoFoldersReport::isNoFolders(report.notes()) ? NoFoldersReport::statusText : QString();
}

} // namespace

bool ActivityReportPresentation::isLegacyExport(const BackupReport& report)
{
    return report.uploadedFileCount() == 0 && report.failedFileCount() == 0 && report.notes()
        && report.notes()->contains(QStringLiteral("Exported to Drive"));
}

ActivityReportPresentation::RunContent ActivityReportPresentation::rowContent(const BackupReport& report)
{
    if (report.kind() == ReportKind::deletion)
        return RunContent::deletion;
    if (report.kind() == ReportKind::exportToDrive || isLegacyExport(report))
        return RunContent::exportToDrive;
    return RunContent::counts;
}

ActivityReportPresentation::RunContent ActivityReportPresentation::detailContent(const BackupReport& report)
{
    const RunContent content = rowContent(report);
    if (content == RunContent::counts
        && (Formatting::isAllSkipped(report.notes()) || NoFoldersReport::isNoFolders(report.notes())))
        return RunContent::allSkipped;
    return content;
}

QString ActivityReportPresentation::contentName(RunContent content)
{
    switch (content) {
    case RunContent::deletion:
        return QStringLiteral("deletion");
    case RunContent::exportToDrive:
        return QStringLiteral("export");
    case RunContent::allSkipped:
        return QStringLiteral("allSkipped");
    case RunContent::counts:
        break;
    }
    return QStringLiteral("counts");
}

QVariantMap ActivityReportPresentation::row(const BackupReport& report, const QString& dateFormat)
{
    const StatusBadgeAppearance badge = StatusBadgeAppearance::of(report);
    const qsizetype failedCount = report.failedFiles().size();
    const bool allSkipped = Formatting::isAllSkipped(report.notes());
    const QString restoreAccessText = Formatting::statusText(report.notes()).value_or(QString());
    QVariantMap row;
    row[QStringLiteral("id")] = report.id().toString(QUuid::WithoutBraces);
    row[QStringLiteral("dateText")] = makeDateFormatter(dateFormat).format(report.createdAt());
    row[QStringLiteral("viewed")] = report.viewed();
    row[QStringLiteral("badgeSymbol")] = badge.symbol;
    row[QStringLiteral("badgeColor")] = badge.color;
    row[QStringLiteral("badgeLabel")] = badge.accessibilityLabel;
    row[QStringLiteral("content")] = contentName(rowContent(report));
    row[QStringLiteral("notes")] = report.notes().value_or(QString());
    row[QStringLiteral("exportLink")] = exportLinkOf(report);
    row[QStringLiteral("legacyExport")] = report.kind() != ReportKind::exportToDrive && isLegacyExport(report);
    row[QStringLiteral("allSkippedText")] = allSkipped ? restoreAccessText : noFoldersText(report);
    row[QStringLiteral("uploadedText")] = QString(u"Uploaded: " + QString::number(report.uploadedFileCount()));
    row[QStringLiteral("unchangedText")] = report.unchangedFileCount() >= 1
        ? QString(u"• Unchanged: " + QString::number(report.unchangedFileCount()))
        : QString();
    row[QStringLiteral("failedText")]
        = showsFailedCount(report) ? QString(u"• Failed: " + QString::number(report.failedFileCount())) : QString();
    row[QStringLiteral("restoreAccessText")] = allSkipped ? QString() : restoreAccessText;
    row[QStringLiteral("failedGroupTitle")] = failedCount == 0
        ? QString()
        : Formatting::failedListTitle(report.notes(), std::min<qsizetype>(failedCount, failedTitleCountLimit));
    row[QStringLiteral("failedEntries")] = QStringList(report.failedFiles().mid(0, failedListLimit));
    return row;
}

QVariantMap ActivityReportPresentation::detail(const BackupReport& report, const QString& dateFormat)
{
    QVariantMap detail;
    detail[QStringLiteral("id")] = report.id().toString(QUuid::WithoutBraces);
    detail[QStringLiteral("dateText")] = makeDateFormatter(dateFormat).format(report.createdAt());
    detail[QStringLiteral("includedFolders")] = report.includedFolders();
    detail[QStringLiteral("content")] = contentName(detailContent(report));
    detail[QStringLiteral("notes")] = report.notes().value_or(QString());
    detail[QStringLiteral("exportLink")] = exportLinkOf(report);
    detail[QStringLiteral("uploadedText")] = QString(u"Files uploaded: " + QString::number(report.uploadedFileCount()));
    detail[QStringLiteral("unchangedText")] = report.unchangedFileCount() >= 1
        ? QString(u"Unchanged: " + QString::number(report.unchangedFileCount()))
        : QString();
    detail[QStringLiteral("failedText")]
        = showsFailedCount(report) ? QString(u"Failed: " + QString::number(report.failedFileCount())) : QString();
    detail[QStringLiteral("restoreAccessText")]
        = Formatting::statusText(report.notes()).value_or(noFoldersText(report));
    detail[QStringLiteral("failedHeading")] = Formatting::needsRestoreAccess(report.notes())
        ? QStringLiteral("Folders needing Restore Access:")
        : QStringLiteral("Failed files:");
    detail[QStringLiteral("failedEntries")] = report.failedFiles();
    return detail;
}

} // namespace tarnwick
