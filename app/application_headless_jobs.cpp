#include "app/application_headless_jobs.h"

#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/backup_audit_report_job_runner.h"
#include "app/engine/backup/run_backup_handler.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_connection_state.h"
#include "app/services/headless_mode.h"
#include "app/services/launch/headless_exit.h"
#include "app/services/network/network_monitor.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_shell.h"
#include "app/shell/sign_in_integration.h"

namespace tarnwick {

namespace {

QCoro::Task<void> prepareTokens()
{
    auto preparing = AuthManager::shared().prepareTokensForBackup();
    co_await std::move(preparing);
}

// Signed in and online: offline, the account cannot be reached either.
QCoro::Task<bool> checkConnection()
{
    auto checking = StorageConnectionState::shared().checkConnection();
    co_await std::move(checking);
    co_return StorageConnectionState::shared().isConnected() && NetworkMonitor::shared().isConnected();
}

} // namespace

ApplicationHeadlessJobs::ApplicationHeadlessJobs(SignInIntegration& signIn, QObject* parent)
    : HeadlessJobs(parent)
{
    AuditEngineServices services;
    services.restorePreviousSignIn = [&signIn] { signIn.restorePreviousGoogleSignIn(); };
    services.prepareTokens = &prepareTokens;
    services.checkConnection = &checkConnection;
    services.isInitialShellReady = [] { return AppShell::initialShellReady(); };
    services.launchedByAuditHandshake = [] { return launchedViaAuditHandshake.load(); };
    // Once the user has opened the window, the end of the headless audit leaves the program running.
    services.exitProcess = [](int exitCode) { HeadlessExit::jobFinished(QStringLiteral("audit report"), exitCode); };
    AuditEngineServices::install(std::move(services));

    // Audits that wait for the connection try again when a sign-in or the network changes, not at every tick.
    const auto mayHaveChanged = [] { BackupAuditReportJobRunner::connectivityMayHaveChanged(); };
    connect(&AuthManager::shared(), &AuthManager::isSignedInChanged, this, mayHaveChanged);
    connect(&StorageConnectionState::shared(), &StorageConnectionState::isConnectedChanged, this, mayHaveChanged);
    connect(&NetworkMonitor::shared(), &NetworkMonitor::isConnectedChanged, this, mayHaveChanged);
}

ApplicationHeadlessJobs::~ApplicationHeadlessJobs()
{
    BackupAuditReportJobRunner::stopScheduleTimer();
    AuditEngineServices::reset();
}

RunBackupHandler& ApplicationHeadlessJobs::backupHandler()
{
    RunBackupHandler& handler = RunBackupHandler::shared();
    handler.setHooks({ .isDelegateReady = [] { return AppDelegate::shared() != nullptr; },
        .isRestoringGoogleSignIn =
            [] {
                const AppDelegate* delegate = AppDelegate::shared();
                return delegate && delegate->signIn().isRestoringGoogleSignIn();
            },
        .exit = {},
        .terminate = {} });
    return handler;
}

void ApplicationHeadlessJobs::startHeadlessBackupIfRequested()
{
    backupHandler().startIfRequested();
}

void ApplicationHeadlessJobs::startHeadlessAuditIfRequested()
{
    if (!BackupAuditReportJobRunner::isHeadlessRunRequested())
        return;
    // Paired with the audit's exitProcess, so that the process outlives the audit while a backup still runs in it.
    HeadlessExit::jobStarted(QStringLiteral("audit report"));
    BackupAuditReportJobRunner::startHeadlessRunIfRequested();
}

bool ApplicationHeadlessJobs::startRequestedBackupWithoutWindow()
{
    return backupHandler().startRequested();
}

void ApplicationHeadlessJobs::runScheduledAuditIfDue()
{
    BackupAuditReportJobRunner::startScheduledAuditIfDue();
}

void ApplicationHeadlessJobs::startAuditScheduleTimer()
{
    BackupAuditReportJobRunner::startScheduleTimer();
}

void ApplicationHeadlessJobs::stopAuditScheduleTimer()
{
    BackupAuditReportJobRunner::stopScheduleTimer();
}

void ApplicationHeadlessJobs::resumeInProgressAuditIfNeeded(bool requireShellReady)
{
    BackupAuditReportJobRunner::resumeInProgressJobIfNeeded(requireShellReady);
}

void ApplicationHeadlessJobs::clearAuditBackupDeferralReason()
{
    BackupAuditReportJobRunner::clearBackupDeferralReason();
}

void ApplicationHeadlessJobs::reconcileAuditGenerationState()
{
    BackupAuditReportJobRunner::reconcileGenerationState();
}

} // namespace tarnwick
