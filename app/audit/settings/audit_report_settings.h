#pragma once

#include "core/scheduler/backup_audit_report_frequency.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

class SharedDefaults;

// The "auditReports." settings of the App Group preferences (the standard preferences without a container),
// shared with the scheduler helper: the schedule, the last run, the deferral reason and the progress of the running
// job. Every accessor opens the preferences afresh and caches nothing. No setter posts a notification; callers post
// generationChanged after they have changed the generation state or the deferral reason.
class AuditReportSettings {
public:
    AuditReportSettings() = delete;

    // In-process notifications, posted on the main thread.
    static inline const QString generationChangedNotification
        = QStringLiteral("com.quorvane.Tarnwick.auditReportsGenerationChanged");
    static inline const QString settingsChangedNotification
        = QStringLiteral("com.quorvane.Tarnwick.auditReportsSettingsChanged");

    static SharedDefaults& defaults();

    static bool isEnabled();
    static void setEnabled(bool enabled);
    static BackupAuditReportFrequency frequency();
    static void setFrequency(BackupAuditReportFrequency frequency);
    // 1 = Sunday … 7 = Saturday; absent or 0 reads as 1.
    static int weekday();
    static void setWeekday(int weekday);
    static int hour();
    static void setHour(int hour);
    static int minute();
    static void setMinute(int minute);
    static std::optional<QDateTime> lastRunAt();
    // None removes the key.
    static void setLastRunAt(const std::optional<QDateTime>& date);
    static std::optional<QString> lastDeferredReason();
    static void setLastDeferredReason(const std::optional<QString>& reason);

    static bool generationInProgress();
    // Only the job runner marks a job as running; clearing goes through clearGenerationState().
    static void markGenerationInProgress();
    static std::optional<QString> generationPhase();
    static void setGenerationPhase(const std::optional<QString>& phase);
    static std::optional<qint64> generationRevisionDone();
    static std::optional<qint64> generationRevisionTotal();
    static std::optional<QDateTime> generationLastProgressAt();
    static void setGenerationLastProgressAt(const std::optional<QDateTime>& date);

    // Writes both counters and drops the phase text; the last progress time moves only when `done` changed.
    static void recordRevisionProgress(qint64 done, qint64 total, const std::optional<QDateTime>& at);
    static void clearRevisionProgress();
    // No job is running: the flag false, the phase text, last progress time and counters removed.
    static void clearGenerationState();
    // Posts generationChangedNotification on the main thread; from another thread, after the caller returned.
    static void postGenerationChanged();

    static bool isLaunchingHeadless();
    static void setLaunchingHeadless(bool launching);
};

} // namespace tarnwick
