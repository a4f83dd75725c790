#pragma once

#include "helper/audit_due_check.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace tarnwick {
class SharedDefaults;
}

namespace tarnwick::helper {

// Whether the helper must start (or signal) the application for an audit report: to resume an interrupted audit
// job, or because the audit schedule reached a slot not served yet. The application's audit engine owns the job
// folders and the "auditReports." keys; the helper only reads them, except that it marks a job it resumes as in
// progress and clears that mark when no job is left to resume.
class AuditReportScheduleEvaluator {
public:
    AuditReportScheduleEvaluator() = delete;

    // The catch-up the application's own audit check uses. The application decides again whatever the helper
    // asked, so the helper asks the same question.
    static constexpr bool applicationCatchUp = false;
    // How long after its slot a report still counts as on time.
    static constexpr qint64 onTimeWindowSeconds = 900;

    // The schedule's answer for `now`. A missed slot taken with catch-up, 900 seconds or more after the slot, is
    // logged.
    static bool isDue(const QDateTime& now, const SharedDefaults& defaults, bool catchUp, const QTimeZone& calendar,
        const AuditDueCheck& schedule = AuditDueCheck::shared());

    // "BackupAuditReports/in-progress" in the shared container; none without a container.
    static std::optional<QString> inProgressDirectory();
    // A visible folder of the in-progress directory whose "job.json" has a resumable "phase".
    static bool hasResumableJob();
    // A set "auditReports.generationInProgress" without any job to resume is left over: cleared with the progress
    // keys.
    static void clearStaleGenerationState(SharedDefaults& defaults);
};

// "auditReports.enabled" and a frequency other than "none" (absent counts as "none").
bool isAuditScheduleEnabled(const SharedDefaults& defaults);

// An enabled schedule, a resumable job, and no running application (which resumes its own jobs): marks the job in
// progress and answers true. Without a resumable job it clears a left-over in-progress mark.
bool shouldResumeAuditReport(SharedDefaults& defaults, const std::function<bool()>& isApplicationRunning);

} // namespace tarnwick::helper
