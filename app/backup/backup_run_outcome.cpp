// What a backup run tells when it ends: the toast or the scheduler's log line, the report, the restore-access notice.
#include "app/backup/backup_run.h"

#include "app/backup/backup_view_model.h"
#include "app/engine/backup/missing_backup_folder.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "core/reports/backup_report.h"
#include "core/reports/no_folders_report.h"
#include "core/reports/reports_store.h"
#include "core/reports/restore_access_report_formatting.h"

#include <QFileInfo>

#include <algorithm>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BackupViewModel]");

} // namespace

// Posts only when folders were skipped for lost access and the model still exists. An empty
// summary or an absent hook posts nothing.
void BackupRun::notifyRestoreAccess(qint64 completedFolders)
{
    if (m_skippedForAccess < 1 || !m_model)
        return;
    const QString text = RestoreAccessReportFormatting::summaryMessage(completedFolders, m_skippedForAccess);
    if (!text.isEmpty() && m_model->m_services.postRestoreAccessNotification)
        m_model->m_services.postRestoreAccessNotification(text);
}

// Used when every folder was skipped for lost access. The report marks the run failed, with
// nothing uploaded, the skip count as failed and the vault's bookmarked paths as failed entries.
// The notice and the toast follow even when saving threw.
void BackupRun::reportAllFoldersSkipped()
{
    BackupServices& services = m_model->m_services;
    const QString vault = services.activeVaultUID();
    QStringList paths;
    // Keys that do not parse are left out of the list.
    for (const QString& key : VaultManager::bookmarkKeys(vault, services.defaults())) {
        if (const auto parsed = BookmarkKey::parse(key))
            paths.append(parsed->path);
    }
    // Sorted so the report lists folders in a stable order.
    std::sort(paths.begin(), paths.end());
    const QString label = m_isScheduled ? QStringLiteral("Scheduled Backup") : QStringLiteral("Manual Backup");
    try {
        addReport(BackupReport(QUuid::createUuid(), services.clock().now(), false, 0, 0, m_skippedForAccess, paths, {},
            RestoreAccessReportFormatting::appendMarker(label, 0, m_skippedForAccess), false, ReportKind::backup,
            std::nullopt, std::nullopt));
    } catch (...) {
        // The skip is still told below.
    }
    // No folder completed, so the notice is given zero.
    notifyRestoreAccess(0);
    m_model->toast(QStringLiteral("Backup skipped \u2014 restore folder access in Tarnwick."), false);
}

// Saves the no-folders report under the scheduled label; if the save throws, only the log line
// remains.
void BackupRun::reportNoFolders()
{
    BackupServices& services = m_model->m_services;
    try {
        addReport(NoFoldersReport::make(
            services.clock().now(), QStringLiteral("Scheduled Backup"), services.activeVaultUID()));
    } catch (...) {
        // The skip is still in the log.
    }
}

// Stamps the active vault before saving, and every report of the run passes through here. Services
// are read through the model, so the model must still exist.
void BackupRun::addReport(BackupReport report)
{
    BackupServices& services = m_model->m_services;
    report.setVaultUID(services.activeVaultUID());
    services.reports().add(report);
}

// One entry per missing folder, in analysis order; every report that includes these counts them as
// failures.
QStringList BackupRun::missingFolderEntries() const
{
    QStringList entries;
    for (const QString& folder : m_analysis.missingFolders)
        entries.append(MissingBackupFolder::reportEntry(folder));
    return entries;
}

// Used when the analysis found nothing to send. The report succeeds only when no folder is
// missing, and it counts regular files as unchanged and missing folders as failed. With no
// analysed and no missing folders, no report is saved.
void BackupRun::reportNothingToUpload()
{
    BackupServices& services = m_model->m_services;
    if (m_isScheduled)
        AppLogger::log(QStringLiteral("[Scheduler] backup finished reason=shortCircuit"), LogLevel::Info);
    const QStringList missing = missingFolderEntries();
    if (!m_analysis.folders.isEmpty() || !missing.isEmpty()) {
        try {
            addReport(BackupReport(QUuid::createUuid(), services.clock().now(), missing.isEmpty(), 0,
                m_analysis.regularFiles, missing.size(), missing, m_analysis.folders,
                RestoreAccessReportFormatting::appendMarker(
                    QStringLiteral("All files up to date"), 1, m_skippedForAccess),
                false, ReportKind::backup, std::nullopt, std::nullopt));
        } catch (...) {
            AppLogger::log(
                tag + QStringLiteral(" Failed to save report (all up to date): ") + describeCurrentException(),
                LogLevel::Error);
        }
    }
    // Every analysed folder counts as completed for the notice.
    notifyRestoreAccess(m_analysis.folders.size());
}

void BackupRun::reportUploadOutcome()
{
    const qint64 uploaded = m_session->success();
    const qint64 unchanged = m_session->unchanged();
    const std::vector<UploadSessionState::Failure> failures = m_session->failures();
    const QStringList missing = missingFolderEntries();
    // Missing folders count as failures too. For example, 2 session failures and 1 missing folder
    // give 3, and the summary reads "Backup finished — 10 uploaded, 4 unchanged, 3 failed".
    const qint64 failed = qint64(failures.size()) + missing.size();
    AppLogger::log(tag
            + QStringLiteral(" Backup finished: uploaded=%1 unchanged=%2 failed=%3 path=upload")
                  .arg(uploaded)
                  .arg(unchanged)
                  .arg(failed),
        LogLevel::Info);
    QString summary = QStringLiteral("Backup finished \u2014 %1 uploaded").arg(uploaded);
    if (unchanged > 0)
        summary += QStringLiteral(", %1 unchanged").arg(unchanged);
    if (failed != 0)
        summary += QStringLiteral(", %1 failed").arg(failed);
    announceUploadOutcome(summary, failed != 0, uploaded > 0 || unchanged > 0);
    notifyRestoreAccess(m_analysis.folders.size());
    m_session->logSummary();
    // With no analysed folders the run still announces and notifies, but saves no report.
    if (m_analysis.folders.isEmpty())
        return;
    // Missing folders lead the failed list, followed by each failure as file name and friendly
    // message.
    QStringList failedFiles = missing;
    for (const UploadSessionState::Failure& failure : failures)
        failedFiles.append(QFileInfo(failure.fileURL.toLocalFile()).fileName() + QStringLiteral(": ")
            + FriendlyErrorWrapper::message(failure.error));
    saveUploadReport(uploaded, unchanged, failed, failedFiles);
}

// The summary as a toast (a scheduled run only logs it); a run that did something flushes its rows and tells the
// other windows.
void BackupRun::announceUploadOutcome(const QString& summary, bool failed, bool somethingWorked)
{
    if (!failed) {
        if (m_isScheduled) {
            AppLogger::log(QStringLiteral("[Scheduler] backup finished: ") + summary, LogLevel::Info);
        } else {
            m_model->toast(summary, true);
            if (m_services.showSuccessBanner)
                m_services.showSuccessBanner(QStringLiteral("Backup successfully completed"));
        }
    } else if (m_isScheduled) {
        AppLogger::log(QStringLiteral("[Scheduler] backup finished with failures: ") + summary, LogLevel::Warn);
    } else if (somethingWorked) {
        m_model->toastPartial(summary);
    } else {
        m_model->toast(summary, false);
    }
    // A run where everything failed neither flushes mappings nor posts the finish notification.
    if (!failed || somethingWorked) {
        m_services.mappings().flush();
        NotificationCenter::defaultCenter().post(QString::fromLatin1(BackupViewModel::backupDidFinishNotification));
    }
}

// The report succeeds only with zero failures, missing folders included. A thrown save is logged
// and not rethrown, so the run's closing steps still happen.
void BackupRun::saveUploadReport(qint64 uploaded, qint64 unchanged, qint64 failed, const QStringList& failedFiles)
{
    const QString label = m_isScheduled ? QStringLiteral("Scheduled Backup") : QStringLiteral("Manual Backup");
    try {
        addReport(BackupReport(QUuid::createUuid(), m_services.clock().now(), failed == 0, uploaded, unchanged, failed,
            failedFiles, m_analysis.folders, RestoreAccessReportFormatting::appendMarker(label, 1, m_skippedForAccess),
            false, ReportKind::backup, std::nullopt, std::nullopt));
        AppLogger::log(
            tag + QStringLiteral(" Saved backup report (uploaded: %1, failed: %2)").arg(uploaded).arg(failed),
            LogLevel::Info);
        if (failed != 0)
            AppLogger::log(
                tag + QStringLiteral(" Failed files: ") + failedFiles.join(QStringLiteral(", ")), LogLevel::Warn);
    } catch (...) {
        AppLogger::log(
            tag + QStringLiteral(" Failed to save backup report: ") + describeCurrentException(), LogLevel::Error);
    }
}

} // namespace tarnwick
