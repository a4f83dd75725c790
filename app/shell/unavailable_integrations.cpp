#include "app/services/app_logger.h"
#include "app/services/headless_mode.h"
#include "app/services/launch/headless_exit.h"
#include "app/services/launch/launch_mode.h"
#include "app/shell/headless_jobs.h"
#include "app/shell/sign_in_integration.h"

#include <QTimer>

namespace tarnwick {

namespace {

void logUnavailable(const QString& what, LogLevel level = LogLevel::Warn)
{
    AppLogger::log(QStringLiteral("[AppDelegate] ") + what + QStringLiteral(" is not available in this build"), level);
}

// A headless launch whose job cannot run reports failure and ends, rather than idling without a window.
void failHeadlessJob(const QString& job)
{
    logUnavailable(job, LogLevel::Error);
    QTimer::singleShot(0, [job] { HeadlessExit::jobFinished(job, 1); });
}

} // namespace

void UnavailableSignInIntegration::registerAuthProviders()
{
    logUnavailable(QStringLiteral("Cloud sign-in"));
}

QCoro::Task<void> UnavailableSignInIntegration::checkStorageConnection()
{
    if (!m_checked) {
        m_checked = true;
        Q_EMIT connectionStateChanged();
    }
    co_return;
}

QCoro::Task<QStringList> UnavailableSignInIntegration::signOutOfAllProviders()
{
    co_return QStringList();
}

void UnavailableSignInIntegration::ensureDriveUploadManager() { }

void UnavailableSignInIntegration::resumeReconciledDriveUploads()
{
    logUnavailable(QStringLiteral("Resuming Google Drive uploads"));
}

void UnavailableHeadlessJobs::startHeadlessBackupIfRequested()
{
    if (LaunchMode::isHeadlessBackupLaunch())
        failHeadlessJob(QStringLiteral("backup"));
}

void UnavailableHeadlessJobs::startHeadlessAuditIfRequested()
{
    const QStringList arguments = LaunchMode::processArguments();
    const bool requested
        = arguments.contains(QString(LaunchMode::generateAuditReportArgument)) || launchedViaAuditHandshake.load();
    if (requested && LaunchMode::isHeadlessLaunch())
        failHeadlessJob(QStringLiteral("audit report"));
}

bool UnavailableHeadlessJobs::startRequestedBackupWithoutWindow()
{
    logUnavailable(QStringLiteral("The scheduled backup without a window"));
    return false;
}

void UnavailableHeadlessJobs::runScheduledAuditIfDue()
{
    logUnavailable(QStringLiteral("The audit report runner"));
}

} // namespace tarnwick
