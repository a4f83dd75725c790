#include "app/audit/jobs/backup_audit_report_job_runner.h"

#include "app/audit/audit_report_wording.h"
#include "app/audit/jobs/audit_connection_wait.h"
#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/audit_job_interruptions.h"
#include "app/audit/jobs/audit_job_phase_driver.h"
#include "app/audit/jobs/audit_report_job_lock.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/engine/lock/backup_lock.h"
#include "app/services/app_logger.h"
#include "app/services/headless_mode.h"
#include "app/services/run_environment.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/scheduler/audit_report_schedule.h"
#include "core/sleeper.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace tarnwick {

namespace {

QPointer<QTimer> scheduleTimer;

void log(const QString& message, LogLevel level = LogLevel::Info)
{
    AppLogger::log(message, level);
}

QString newJobID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString frequencyLabel()
{
    return AuditReportSettings::frequency().label();
}

// A job handed to its own task; the task lives on after this returns and ends by itself.
QCoro::Task<void> runDetached(QString jobID, std::optional<QString> label, bool resume,
    std::optional<QString> jobDirectory, CancellationToken task)
{
    // Nothing may escape a task nobody awaits.
    try {
        QCoro::Task<void> run = AuditJobPhaseDriver::runJob(
            std::move(jobID), std::move(label), resume, std::move(jobDirectory), false, std::move(task));
        co_await std::move(run);
    } catch (...) {
        log(QStringLiteral("[BackupAuditReport] job task ended with an error: ") + describeCurrentException(),
            LogLevel::Error);
    }
}

// A step nobody awaits: whatever it throws is logged here.
QCoro::Task<void> runUnawaited(QCoro::Task<void> (*step)(), const char16_t* what)
{
    try {
        QCoro::Task<void> running = step();
        co_await std::move(running);
    } catch (...) {
        log(QStringLiteral("[AuditReport] %1 ended with an error: ").arg(QStringView(what))
                + describeCurrentException(),
            LogLevel::Error);
    }
}

QCoro::Task<void> runHeadlessAuditDetached()
{
    try {
        QCoro::Task<void> run = BackupAuditReportJobRunner::runHeadlessAudit();
        co_await std::move(run);
    } catch (...) {
        log(QStringLiteral("[AuditReport] Headless audit ended with an error: ") + describeCurrentException(),
            LogLevel::Error);
        AuditEngineServices::current().exitProcess(0);
    }
}

} // namespace

void BackupAuditReportJobRunner::startScheduleTimer()
{
    if (isRunningUnitTests() || isHeadlessNow())
        return;
    if (scheduleTimer)
        delete scheduleTimer.data();
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setObjectName(QStringLiteral("auditReportScheduleTimer"));
    timer->setInterval(scheduleInterval);
    QObject::connect(timer, &QTimer::timeout, timer, [] { scheduleTick(); });
    timer->start();
    scheduleTimer = timer;
}

void BackupAuditReportJobRunner::stopScheduleTimer()
{
    if (scheduleTimer)
        delete scheduleTimer.data();
}

void BackupAuditReportJobRunner::scheduleTick()
{
    resumeInProgressJobIfNeeded(true);
    if (AuditReportSchedule::isSchedulingActive(AuditReportSettings::defaults()))
        startScheduledAuditIfDue();
}

void BackupAuditReportJobRunner::startRun(
    const QString& jobID, const std::optional<QString>& label, bool resume, const std::optional<QString>& jobDirectory)
{
    CancellationToken task;
    AuditRunnerState::shared().setRunningTask(jobID, task);
    // Started on the next turn of the event loop, so the caller has its answer before any job work happens.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [jobID, label, resume, jobDirectory, task] {
            [[maybe_unused]] QCoro::Task<void> detached = runDetached(jobID, label, resume, jobDirectory, task);
        },
        Qt::QueuedConnection);
}

void BackupAuditReportJobRunner::resumeInProgressJobIfNeeded(bool requireShellReady)
{
    // A headless process runs jobs only through its slice; once its window is open it resumes like any other.
    if (isRunningUnitTests() || isHeadlessNow())
        return;
    if (requireShellReady && !AuditEngineServices::current().isInitialShellReady())
        return;
    // Without a connection the job would only wait 25 s and pause again; a sign-in or the network resumes it.
    if (AuditConnectionWait::isWaiting())
        return;
    // A headless slice of this process still runs the job (the window opened during it); it pauses or ends by itself.
    if (AuditReportJobLock::shared().isHeld())
        return;
    AuditJobInterruptions::reconcileGenerationState();
    if (BackupLock::shared().isBackupRunning())
        return;
    const std::optional<BackupAuditJobSidecarStore::Job> job
        = BackupAuditJobSidecarStore::inProgressJob(BackupAuditReportStore::shared());
    if (!job)
        return;
    AuditJobInterruptions::clearBackupDeferralReason();
    if (!AuditRunnerState::shared().claim(job->state.jobID))
        return;
    AuditReportSettings::markGenerationInProgress();
    BackupAuditJobSidecarStore::publishGenerationProgress(job->state);
    log(QStringLiteral("[BackupAuditReport] resuming job %1 phase=%2 folders=%3 files=%4 revisions=%5")
            .arg(job->state.jobID, rawValue(job->state.phase), QString::number(job->state.completedFolderIDs.size()),
                QString::number(job->state.discoveredCount()), QString::number(job->state.completedCount())));
    startRun(job->state.jobID, job->state.frequencyLabel, true, job->directory);
}

void BackupAuditReportJobRunner::startNewJobState()
{
    AuditReportSettings::markGenerationInProgress();
    AuditReportSettings::clearRevisionProgress();
    AuditReportSettings::setGenerationPhase(AuditReportWording::discoveringFilesText(0, 0));
    AuditReportSettings::setLastDeferredReason(std::nullopt);
    AuditReportSettings::postGenerationChanged();
}

BackupAuditReportJobRunner::StartResult BackupAuditReportJobRunner::startJob(const QString& label)
{
    using Kind = StartResult::Kind;
    AuditJobInterruptions::reconcileGenerationState();
    if (BackupAuditJobSidecarStore::inProgressJob(BackupAuditReportStore::shared())) {
        // A new job never replaces a waiting one.
        resumeInProgressJobIfNeeded(true);
        return StartResult { Kind::alreadyRunning, {}, {} };
    }
    if (AuditRunnerState::shared().snapshot().currentJobID || AuditReportSettings::generationInProgress())
        return StartResult { Kind::alreadyRunning, {}, {} };
    if (BackupLock::shared().isBackupRunning()) {
        const QString reason = AuditReportWording::backupDeferralReason();
        AuditReportSettings::setLastDeferredReason(reason);
        AuditReportSettings::postGenerationChanged();
        return StartResult { Kind::deferred, {}, reason };
    }
    // Another process runs a job when it holds the audit job lock; the run takes the lock again.
    if (!AuditReportJobLock::shared().tryAcquire(AuditJobPhaseDriver::lockRetries))
        return StartResult { Kind::alreadyRunning, {}, {} };
    AuditReportJobLock::shared().release();

    const QString jobID = newJobID();
    startNewJobState();
    if (!AuditRunnerState::shared().claim(jobID))
        return StartResult { Kind::alreadyRunning, {}, {} };
    log(QStringLiteral("[BackupAuditReport] starting job ") + jobID);
    startRun(jobID, label, false, std::nullopt);
    return StartResult { Kind::started, jobID, {} };
}

void BackupAuditReportJobRunner::cancelJob()
{
    const std::optional<CancellationToken> running = AuditRunnerState::shared().requestCancel();
    const auto announceCancelling = [] {
        AuditReportSettings::clearRevisionProgress();
        AuditReportSettings::setGenerationPhase(AuditReportWording::cancellingText());
        AuditReportSettings::postGenerationChanged();
    };
    if (running) {
        announceCancelling();
        running->cancel();
    } else {
        const std::optional<BackupAuditJobSidecarStore::Job> job
            = BackupAuditJobSidecarStore::inProgressJob(BackupAuditReportStore::shared());
        if (!AuditReportSettings::generationInProgress() && !job)
            return;
        announceCancelling();
        if (job) {
            AuditJobInterruptions::markJobCancelled(job->state.jobID, job->directory);
            AuditReportSettings::clearGenerationState();
            AuditReportSettings::postGenerationChanged();
            AuditRunnerState::shared().clearAll();
        }
    }
    log(QStringLiteral("[BackupAuditReport] cancel requested"));
}

QCoro::Task<void> BackupAuditReportJobRunner::runHeadlessSlice(QString label)
{
    AuditJobInterruptions::reconcileGenerationState();
    if (BackupLock::shared().isBackupRunning()) {
        log(QStringLiteral("[BackupAuditReport] headless slice deferred: backup in progress"));
        co_return;
    }
    if (const std::optional<BackupAuditJobSidecarStore::Job> job
        = BackupAuditJobSidecarStore::inProgressJob(BackupAuditReportStore::shared())) {
        QCoro::Task<void> run = AuditJobPhaseDriver::runJob(job->state.jobID, job->state.frequencyLabel.value_or(label),
            true, job->directory, true, CancellationToken());
        co_await std::move(run);
        co_return;
    }
    if (!AuditReportSchedule::isDue(Clock::shared().now(), AuditReportSettings::defaults(), false))
        co_return;
    const QString jobID = newJobID();
    startNewJobState();
    QCoro::Task<void> run = AuditJobPhaseDriver::runJob(jobID, label, false, std::nullopt, true, CancellationToken());
    co_await std::move(run);
}

QCoro::Task<void> BackupAuditReportJobRunner::runScheduledAuditIfDue()
{
    if (!AuditReportSchedule::isDue(Clock::shared().now(), AuditReportSettings::defaults(), false))
        co_return;
    if (AuditConnectionWait::isWaiting())
        co_return;
    // A job is created only for an account that can be reached: otherwise every tick would leave an empty job behind
    // after waiting 25 s for the connection.
    QCoro::Task<bool> checking = waitForStorageConnection(0);
    if (!co_await std::move(checking)) {
        AuditConnectionWait::begin();
        co_return;
    }
    log(QStringLiteral("[AuditReport] Starting scheduled audit from Helper notification"));
    const StartResult result = startJob(frequencyLabel());
    switch (result.kind) {
    case StartResult::Kind::started:
        break;
    case StartResult::Kind::deferred:
        AuditReportSettings::setLastDeferredReason(result.reason);
        AuditReportSettings::postGenerationChanged();
        log(QStringLiteral("[AuditReport] Scheduled run deferred: ") + result.reason);
        break;
    case StartResult::Kind::alreadyRunning:
        log(QStringLiteral("[AuditReport] Scheduled run skipped: already in progress"));
        break;
    }
}

void BackupAuditReportJobRunner::startScheduledAuditIfDue()
{
    [[maybe_unused]] QCoro::Task<void> detached = runUnawaited(&runScheduledAuditIfDue, u"Scheduled audit check");
}

void BackupAuditReportJobRunner::connectivityMayHaveChanged()
{
    if (!AuditConnectionWait::isWaiting())
        return;
    [[maybe_unused]] QCoro::Task<void> detached = runUnawaited(&retryAfterConnectivityChange, u"Connection change");
}

QCoro::Task<void> BackupAuditReportJobRunner::retryAfterConnectivityChange()
{
    QCoro::Task<bool> checking = waitForStorageConnection(0);
    if (!co_await std::move(checking))
        co_return;
    // Of several announcements at once, only the first that ends the wait goes on.
    if (!AuditConnectionWait::end())
        co_return;
    resumeInProgressJobIfNeeded(true);
    QCoro::Task<void> scheduled = runScheduledAuditIfDue();
    co_await std::move(scheduled);
}

bool BackupAuditReportJobRunner::isHeadlessRunRequested()
{
    const AuditEngineServices services = AuditEngineServices::current();
    const bool handshake = services.launchedByAuditHandshake();
    const bool requested
        = QCoreApplication::arguments().contains(QString::fromLatin1(generateAuditReportArgument)) || handshake;
    if (!requested)
        return false;
    return qEnvironmentVariable("TARNWICK_HEADLESS") == u"1" || isHeadlessNow()
        || AuditReportSettings::isLaunchingHeadless() || handshake;
}

bool BackupAuditReportJobRunner::startHeadlessRunIfRequested()
{
    if (!isHeadlessRunRequested())
        return false;
    [[maybe_unused]] QCoro::Task<void> detached = runHeadlessAuditDetached();
    return true;
}

QCoro::Task<void> BackupAuditReportJobRunner::runHeadlessAudit()
{
    const AuditEngineServices services = AuditEngineServices::current();
    if (BackupLock::shared().isBackupRunning()) {
        log(QStringLiteral("[AuditReport] Deferred: backup in progress"));
        services.exitProcess(0);
        co_return;
    }
    QCoro::Task<bool> waiting = waitForStorageConnection(connectionAttempts);
    const bool connected = co_await std::move(waiting);
    if (connected) {
        QCoro::Task<void> slice = runHeadlessSlice(frequencyLabel());
        co_await std::move(slice);
    } else {
        log(QStringLiteral("[AuditReport] Headless deferred: storage not connected after auth wait (job unchanged)"));
    }
    AuditReportSettings::setLaunchingHeadless(false);
    services.exitProcess(0);
}

QCoro::Task<bool> BackupAuditReportJobRunner::waitForStorageConnection(int maxAttempts)
{
    const AuditEngineServices services = AuditEngineServices::current();
    services.restorePreviousSignIn();
    QCoro::Task<void> preparing = services.prepareTokens();
    co_await std::move(preparing);
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        QCoro::Task<bool> checking = services.checkConnection();
        if (co_await std::move(checking))
            co_return true;
        QCoro::Task<void> pausing = Sleeper::shared().sleep(connectionRetryPause);
        co_await std::move(pausing);
    }
    QCoro::Task<bool> lastCheck = services.checkConnection();
    co_return co_await std::move(lastCheck);
}

void BackupAuditReportJobRunner::clearBackupDeferralReason()
{
    AuditJobInterruptions::clearBackupDeferralReason();
}

void BackupAuditReportJobRunner::reconcileGenerationState()
{
    AuditJobInterruptions::reconcileGenerationState();
}

} // namespace tarnwick
