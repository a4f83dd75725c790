#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tarnwick {

// The only entry into audit generation: starts, resumes and cancels the one audit job of this process, runs the
// 60-second schedule tick, and runs the headless audit launched by the scheduler helper. The job itself runs on a
// task of its own (AuditJobPhaseDriver). Nothing here throws.
//
// The application shell calls, on the main thread:
//   after the first window is ready   startScheduleTimer(), then resumeInProgressJobIfNeeded(true)
//   on wake or when the network returns   resumeInProgressJobIfNeeded(true)
//   when a backup has finished        clearBackupDeferralReason(), then resumeInProgressJobIfNeeded(false)
//   on the helper's run-audit notification   startScheduledAuditIfDue()
//   when a sign-in or the network changes    connectivityMayHaveChanged()
//   once in its post-launch work      startHeadlessRunIfRequested()
class BackupAuditReportJobRunner {
public:
    BackupAuditReportJobRunner() = delete;

    static constexpr std::chrono::seconds scheduleInterval { 60 };
    static constexpr int connectionAttempts = 50;
    static constexpr std::chrono::milliseconds connectionRetryPause { 500 };
    static constexpr auto generateAuditReportArgument = "--generate-audit-report";

    struct StartResult {
        enum class Kind { started, deferred, alreadyRunning };
        Kind kind = Kind::alreadyRunning;
        // The new job's id when started.
        QString jobID;
        // The deferral text when deferred.
        QString reason;
    };

    // A repeating 60-second tick on the main thread (replacing an earlier one); nothing under the unit tests or in
    // a headless process. The first tick comes after 60 seconds.
    static void startScheduleTimer();
    static void stopScheduleTimer();
    // Resumes a waiting job, then starts a scheduled one when it is due.
    static void scheduleTick();
    // Hands a job waiting on disk to a run in this process, unless one runs here already, a backup runs, the
    // process is headless now (isHeadlessNow()), or (with `requireShellReady`) the first window is not ready yet.
    static void resumeInProgressJobIfNeeded(bool requireShellReady);
    // Starts a new job with the schedule's label, unless one waits on disk (resumed instead), runs here or
    // elsewhere, or a backup runs (deferred).
    static StartResult startJob(const QString& frequencyLabel);
    static void cancelJob();
    // One headless slice of at most 600 seconds of collection: continues the job on disk, or starts one when the
    // schedule says an audit is due. Returns when the run ends.
    static QCoro::Task<void> runHeadlessSlice(QString frequencyLabel);

    // The scheduled-run check: starts a job when the schedule is due now and the storage connection is up; without a
    // connection it records the deferral once and waits (AuditConnectionWait). Never throws.
    static QCoro::Task<void> runScheduledAuditIfDue();
    // The same, for callers that do not wait for it (the tick, the helper's notification).
    static void startScheduledAuditIfDue();
    // A sign-in, a sign-out or the network changed: when audits wait for the connection, checks it once and, when it
    // is up, ends the wait, resumes the waiting job and starts a due one.
    static void connectivityMayHaveChanged();
    // Whether this process was started headless for an audit.
    static bool isHeadlessRunRequested();
    // In a headless process started for an audit, starts the headless audit run; answers whether it did.
    static bool startHeadlessRunIfRequested();
    // The headless audit: waits up to about 25 seconds for the storage connection, runs one slice and ends the
    // process with status 0 in every case.
    static QCoro::Task<void> runHeadlessAudit();
    // Prepares the sign-in, then checks the connection up to `maxAttempts` times 0.5 s apart and once more.
    static QCoro::Task<bool> waitForStorageConnection(int maxAttempts);

    static void clearBackupDeferralReason();
    static void reconcileGenerationState();

private:
    static QCoro::Task<void> retryAfterConnectivityChange();
    static void startNewJobState();
    static void startRun(const QString& jobID, const std::optional<QString>& frequencyLabel, bool resume,
        const std::optional<QString>& jobDirectory);
};

} // namespace tarnwick
