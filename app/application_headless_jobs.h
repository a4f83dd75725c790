#pragma once

#include "app/shell/headless_jobs.h"

namespace tarnwick {

class RunBackupHandler;
class SignInIntegration;

// The headless and scheduled jobs of the full program: the scheduled backup (RunBackupHandler) and the audit report
// runner's entry points. Installs what the audit engine needs of the sign-ins and the shell when it is made.
class ApplicationHeadlessJobs final : public HeadlessJobs {
    Q_OBJECT
public:
    // `signIn` must outlive this object.
    explicit ApplicationHeadlessJobs(SignInIntegration& signIn, QObject* parent = nullptr);
    ~ApplicationHeadlessJobs() override;

    void startHeadlessBackupIfRequested() override;
    void startHeadlessAuditIfRequested() override;
    bool startRequestedBackupWithoutWindow() override;
    void runScheduledAuditIfDue() override;
    void startAuditScheduleTimer() override;
    void stopAuditScheduleTimer() override;
    void resumeInProgressAuditIfNeeded(bool requireShellReady) override;
    void clearAuditBackupDeferralReason() override;
    void reconcileAuditGenerationState() override;

private:
    static RunBackupHandler& backupHandler();
};

} // namespace tarnwick
