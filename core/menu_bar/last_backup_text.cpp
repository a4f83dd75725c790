#include "core/menu_bar/last_backup_text.h"

#include "core/menu_bar/menu_date_format.h"
#include "core/reports/no_folders_report.h"
#include "core/reports/restore_access_report_formatting.h"

#include <algorithm>

namespace tarnwick {

namespace {

// A run that failed nothing; one that backed up nothing it was asked to, or failed some files, is no good backup.
bool succeeded(const BackupReport& report)
{
    return report.success() && report.failedFileCount() == 0;
}

QString fileNoun(qint64 count)
{
    return count == 1 ? QStringLiteral("file") : QStringLiteral("files");
}

} // namespace

bool LastBackupText::isBackup(const BackupReport& report)
{
    return !report.kind() || *report.kind() == ReportKind::backup;
}

LastBackupStatus LastBackupText::status(const QList<BackupReport>& reports, const QString& vaultUID)
{
    LastBackupStatus status;
    std::optional<BackupReport> newest;
    for (const BackupReport& report : reports) {
        if (!isBackup(report) || (report.vaultUID() && *report.vaultUID() != vaultUID))
            continue;
        if (!newest || report.createdAt() > newest->createdAt())
            newest = report;
        if (succeeded(report) && (!status.lastSucceeded || report.createdAt() > *status.lastSucceeded))
            status.lastSucceeded = report.createdAt();
    }
    if (newest && !succeeded(*newest))
        status.failedRun = newest;
    return status;
}

bool LastBackupText::hasAnyBackup(const QList<BackupReport>& reports)
{
    return std::any_of(reports.cbegin(), reports.cend(), &LastBackupText::isBackup);
}

QString LastBackupText::text(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid())
        return QStringLiteral("Never");
    return MenuDateFormat::mediumDateShortTime(*date);
}

QString LastBackupText::failureText(const LastBackupStatus& status)
{
    if (!status.failedRun)
        return {};
    const BackupReport& run = *status.failedRun;
    const qint64 failed = run.failedFileCount();
    const qint64 handled = run.uploadedFileCount() + run.unchangedFileCount();
    // Its failed entries are folders whose access must be restored, not files.
    if (RestoreAccessReportFormatting::isAllSkipped(run.notes()))
        return QStringLiteral("Last backup skipped \u2014 restore folder access in Tarnwick");
    if (NoFoldersReport::isNoFolders(run.notes()))
        return QStringLiteral("Last backup skipped \u2014 no folders are chosen for backup");
    if (failed <= 0)
        return QStringLiteral("Last backup failed");
    if (handled <= 0)
        return QStringLiteral("Last backup failed \u2014 %1 %2 not backed up").arg(failed).arg(fileNoun(failed));
    return QStringLiteral("Last backup partly failed \u2014 %1 of %2 %3 not backed up")
        .arg(failed)
        .arg(failed + handled)
        .arg(fileNoun(failed + handled));
}

} // namespace tarnwick
