#include "core/reports/restore_access_report_formatting.h"

#include "core/decimal_integer.h"

namespace tarnwick {

namespace {
// U+2014 EM DASH and U+2013 EN DASH.
const QString emDash = QStringLiteral("\u2014");
const QString enDash = QStringLiteral("\u2013");
} // namespace

QString RestoreAccessReportFormatting::folderNoun(qint64 count)
{
    return count == 1 ? QStringLiteral("folder") : QStringLiteral("folders");
}

QString RestoreAccessReportFormatting::appendMarker(
    const QString& notes, qint64 completedFolderCount, qint64 skippedFolderCount)
{
    if (skippedFolderCount < 1)
        return notes;
    if (completedFolderCount == 0)
        return notes + allSkippedMarker;
    return notes + partialMarkerPrefix + QString::number(skippedFolderCount);
}

QString RestoreAccessReportFormatting::summaryMessage(qint64 completedFolderCount, qint64 skippedFolderCount)
{
    if (skippedFolderCount < 1)
        return {};
    if (completedFolderCount == 0)
        return QStringLiteral("Backup skipped ") + emDash + QStringLiteral(" restore folder access in Tarnwick.");
    return QStringLiteral("Backup completed for ") + QString::number(completedFolderCount) + u' '
        + folderNoun(completedFolderCount) + QStringLiteral(". ") + QString::number(skippedFolderCount) + u' '
        + folderNoun(skippedFolderCount) + QStringLiteral(" skipped ") + emDash
        + QStringLiteral(" restore access in Tarnwick.");
}

bool RestoreAccessReportFormatting::isAllSkipped(const std::optional<QString>& notes)
{
    return notes && notes->contains(allSkippedMarker, Qt::CaseSensitive);
}

std::optional<qint64> RestoreAccessReportFormatting::partialSkippedCount(const std::optional<QString>& notes)
{
    if (!notes)
        return std::nullopt;
    const qsizetype at = notes->indexOf(partialMarkerPrefix, 0, Qt::CaseSensitive);
    if (at < 0)
        return std::nullopt;
    QStringView rest = QStringView(*notes).mid(at + partialMarkerPrefix.size());
    // The count ends at the next "|"; empty segments are skipped, so a rest beginning with "|" gives the segment after
    // it.
    while (rest.startsWith(u'|'))
        rest = rest.mid(1);
    const qsizetype bar = rest.indexOf(u'|');
    const QStringView segment = bar < 0 ? rest : rest.left(bar);
    const std::optional<qint64> count = parseDecimalInt64(segment);
    if (!count || *count <= 0)
        return std::nullopt;
    return count;
}

bool RestoreAccessReportFormatting::needsRestoreAccess(const std::optional<QString>& notes)
{
    return isAllSkipped(notes) || partialSkippedCount(notes).has_value();
}

std::optional<QString> RestoreAccessReportFormatting::statusText(const std::optional<QString>& notes)
{
    if (isAllSkipped(notes))
        return QStringLiteral("Backup skipped ") + emDash + QStringLiteral(" restore folder access in Tarnwick.");
    if (const std::optional<qint64> count = partialSkippedCount(notes)) {
        return QString::number(*count) + u' ' + folderNoun(*count) + QStringLiteral(" skipped ") + emDash
            + QStringLiteral(" restore access in Tarnwick.");
    }
    return std::nullopt;
}

QString RestoreAccessReportFormatting::failedListTitle(const std::optional<QString>& notes, qint64 count)
{
    if (needsRestoreAccess(notes))
        return QStringLiteral("Folders needing Restore Access (") + QString::number(count) + u')';
    return QStringLiteral("Failed files (") + QString::number(count) + u')';
}

std::optional<QString> RestoreAccessReportFormatting::decoratedTitle(
    const BackupReport& report, const QString& baseTitle)
{
    const std::optional<QString>& notes = report.notes();
    if (!notes)
        return std::nullopt;
    if (notes->contains(allSkippedMarker, Qt::CaseSensitive))
        return baseTitle + u' ' + enDash + QStringLiteral(" Skipped ") + emDash
            + QStringLiteral(" restore folder access");
    if (const std::optional<qint64> count = partialSkippedCount(notes)) {
        return baseTitle + u' ' + enDash + u' ' + QString::number(*count) + u' ' + folderNoun(*count)
            + QStringLiteral(" skipped ") + emDash + QStringLiteral(" restore access");
    }
    return std::nullopt;
}

} // namespace tarnwick
