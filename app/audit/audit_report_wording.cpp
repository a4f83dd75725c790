#include "app/audit/audit_report_wording.h"

#include "app/services/theme/date_formatting.h"

#include <algorithm>

namespace tarnwick {

namespace {

// A progress this old gets its age written after it.
constexpr qint64 staleProgressMSecs = 15000;

} // namespace

QString AuditReportWording::pausedText()
{
    return QStringLiteral(
        "Paused — resumes automatically when possible (e.g. after backups or when this computer is awake and online).");
}

QString AuditReportWording::failureText()
{
    return QStringLiteral("This report couldn't be completed, and no inventory was collected. Try \"Generate Report "
                          "Now\" in Settings or check the log for details.");
}

QString AuditReportWording::backupDeferralReason()
{
    return QStringLiteral("Deferred — will resume after backup completes");
}

QString AuditReportWording::connectionDeferralReason()
{
    return QStringLiteral("Deferred — will resume when this computer is online and signed in to your storage");
}

QString AuditReportWording::cancellingText()
{
    return QStringLiteral("Cancelling...");
}

QString AuditReportWording::discoveringFilesText(qint64 folders, qint64 files)
{
    return QStringLiteral("Discovering files (") + QString::number(folders) + QStringLiteral(" folders, ")
        + QString::number(files) + QStringLiteral(" files)…");
}

QString AuditReportWording::fetchingVersionsText(
    qint64 done, qint64 total, const std::optional<QDateTime>& lastProgressAt, const QDateTime& now)
{
    const QString base = QStringLiteral("Fetching versions (") + QString::number(done) + u'/'
        + QString::number(std::max<qint64>(total, 1)) + QStringLiteral(")…");
    if (!lastProgressAt || lastProgressAt->msecsTo(now) < staleProgressMSecs)
        return base;
    return base + QStringLiteral(" Updated ") + relativeAgeText(*lastProgressAt, now) + u'.';
}

QString AuditReportWording::relativeAgeText(const QDateTime& moment, const QDateTime& now)
{
    struct Unit {
        const char* singular;
        const char* plural;
        qint64 seconds;
    };
    static constexpr Unit units[] { { "year", "years", 365 * 86400 }, { "month", "months", 30 * 86400 },
        { "week", "weeks", 7 * 86400 }, { "day", "days", 86400 }, { "hour", "hours", 3600 },
        { "minute", "minutes", 60 }, { "second", "seconds", 1 } };
    const qint64 age = std::max<qint64>(moment.secsTo(now), 0);
    for (const Unit& unit : units) {
        const qint64 count = age / unit.seconds;
        if (count >= 1 || unit.seconds == 1)
            return QString::number(count) + u' ' + QLatin1String(count == 1 ? unit.singular : unit.plural)
                + QStringLiteral(" ago");
    }
    return QString();
}

QString AuditReportWording::filesVersionsCountText(qint64 files, qint64 versions)
{
    return QString::number(files) + QStringLiteral(" Files · ") + QString::number(versions)
        + QStringLiteral(" Versions");
}

QString AuditReportWording::disclaimerText(const QString& snapshotText, const QString& completedText)
{
    return QStringLiteral("This report shows the backup content and revisions identified by Tarnwick at that time, "
                          "based on available snapshot and mapping data.\n\nBackup audit as of ")
        + snapshotText + QStringLiteral(".\nReport collection completed ") + completedText + u'.';
}

QString AuditReportWording::disclaimer(const QDateTime& snapshotCutoff, const QDateTime& completedAt)
{
    const QString snapshotText = makeDateFormatter(dateFormatPreference()).format(snapshotCutoff);
    const QString completedText = makeDateFormatter(dateFormatPreference()).format(completedAt);
    return disclaimerText(snapshotText, completedText);
}

} // namespace tarnwick
