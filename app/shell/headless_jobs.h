#pragma once

#include <QObject>

namespace tarnwick {

// The jobs the shell starts but that live in the backup engine and the audit report engine: the headless
// scheduled backup run and the audit report runner with its schedule timer. Their issues install an implementation
// with AppDelegate::setHeadlessJobs(); until then UnavailableHeadlessJobs logs that the job is not available in
// this build and, for a headless launch, ends the process with a failure status.
class HeadlessJobs : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts the headless scheduled backup when this is a headless backup launch; the run ends the process through
    // HeadlessExit when it is done.
    virtual void startHeadlessBackupIfRequested() = 0;
    // Starts the headless audit report when this launch asked for one.
    virtual void startHeadlessAuditIfRequested() = 0;
    // The helper asked for a scheduled backup and this process has no backup screen to run it: runs it as a headless
    // launch would, under the same lock. Answers false when it did not start (another backup holds the lock).
    virtual bool startRequestedBackupWithoutWindow() = 0;

    virtual void runScheduledAuditIfDue() = 0;
    virtual void startAuditScheduleTimer() = 0;
    virtual void stopAuditScheduleTimer() = 0;
    virtual void resumeInProgressAuditIfNeeded(bool requireShellReady) = 0;
    virtual void clearAuditBackupDeferralReason() = 0;
    virtual void reconcileAuditGenerationState() = 0;
};

class UnavailableHeadlessJobs final : public HeadlessJobs {
    Q_OBJECT
public:
    using HeadlessJobs::HeadlessJobs;

    void startHeadlessBackupIfRequested() override;
    void startHeadlessAuditIfRequested() override;
    bool startRequestedBackupWithoutWindow() override;
    void runScheduledAuditIfDue() override;
    void startAuditScheduleTimer() override { }
    void stopAuditScheduleTimer() override { }
    void resumeInProgressAuditIfNeeded(bool) override { }
    void clearAuditBackupDeferralReason() override { }
    void reconcileAuditGenerationState() override { }
};

} // namespace tarnwick
