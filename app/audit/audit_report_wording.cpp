#include "app/audit/audit_report_wording.h"

#include "app/services/theme/date_formatting.h"

namespace tarnwick {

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
