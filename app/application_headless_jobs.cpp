#include "app/application_headless_jobs.h"

#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/backup_audit_report_job_runner.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_connection_state.h"
#include "app/services/headless_mode.h"
#include "app/services/launch/headless_exit.h"
#include "app/shell/app_shell.h"
#include "app/shell/sign_in_integration.h"

namespace tarnwick {

namespace {

QCoro::Task<void> prepareTokens()
{
    auto preparing = AuthManager::shared().prepareTokensForBackup();
    co_await std::move(preparing);
}

QCoro::Task<bool> checkConnection()
{
    auto checking = StorageConnectionState::shared().checkConnection();
    co_await std::move(checking);
    co_return StorageConnectionState::shared().isConnected();
}

} // namespace

ApplicationHeadlessJobs::ApplicationHeadlessJobs(SignInIntegration& signIn, QObject* parent)
    : HeadlessJobs(parent)
    , m_backup(std::make_unique<UnavailableHeadlessJobs>())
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
}

ApplicationHeadlessJobs::~ApplicationHeadlessJobs()
{
    BackupAuditReportJobRunner::stopScheduleTimer();
    AuditEngineServices::reset();
}

void ApplicationHeadlessJobs::startHeadlessBackupIfRequested()
{
    m_backup->startHeadlessBackupIfRequested();
}

void ApplicationHeadlessJobs::startHeadlessAuditIfRequested()
{
    BackupAuditReportJobRunner::startHeadlessRunIfRequested();
}

void ApplicationHeadlessJobs::runScheduledAuditIfDue()
{
    BackupAuditReportJobRunner::runScheduledAuditIfDue();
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
