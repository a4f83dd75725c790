#pragma once

#include "app/shell/headless_jobs.h"

#include <memory>

namespace tarnwick {

class SignInIntegration;

// The headless and scheduled jobs of the full program: the audit report runner's entry points, and the scheduled
// backup. Installs what the audit engine needs of the sign-ins and the shell when it is made.
class ApplicationHeadlessJobs final : public HeadlessJobs {
    Q_OBJECT
public:
    // `signIn` must outlive this object.
    explicit ApplicationHeadlessJobs(SignInIntegration& signIn, QObject* parent = nullptr);
    ~ApplicationHeadlessJobs() override;

    void startHeadlessBackupIfRequested() override;
    void startHeadlessAuditIfRequested() override;
    void runScheduledAuditIfDue() override;
    void startAuditScheduleTimer() override;
    void stopAuditScheduleTimer() override;
    void resumeInProgressAuditIfNeeded(bool requireShellReady) override;
    void clearAuditBackupDeferralReason() override;
    void reconcileAuditGenerationState() override;

private:
    std::unique_ptr<HeadlessJobs> m_backup;
};

} // namespace tarnwick
