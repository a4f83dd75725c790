#pragma once

#include <QString>

namespace tarnwick {

// The schedule as kept in the App Group preferences, shared by the settings screens, the scheduler helper and the
// status-item menus of both programs.
struct SchedulerPreferenceKeys {
    static inline const QString mode = QStringLiteral("scheduler.mode");
    static inline const QString defaultMode = QStringLiteral("On-Demand");
    static inline const QString menuBarIconEnabled = QStringLiteral("settings.menuBarIconEnabled");
    // When a scheduled backup last started; written by the application when it takes a scheduled request, read by
    // the scheduler helper's due-check.
    static inline const QString lastRunTimestamp = QStringLiteral("scheduler.lastRunTimestamp");
    static inline const QString hour = QStringLiteral("scheduler.hour");
    static inline const QString minute = QStringLiteral("scheduler.minute");
    // 1 = Sunday … 7 = Saturday.
    static inline const QString weekday = QStringLiteral("scheduler.weekday");
    // The count of the custom interval in the unit of customUnit, which is not always minutes.
    static inline const QString customMinutes = QStringLiteral("scheduler.customMinutes");
    static inline const QString customUnit = QStringLiteral("scheduler.customUnit");
    static constexpr qint64 secondsPerHour = 3600;
    static constexpr qint64 secondsPerDay = 86400;
    static constexpr qint64 secondsPerMinute = 60;
    static inline const QString runAtLoad = QStringLiteral("scheduler.runAtLoad");

    // The mode texts stored under `mode`; comparison is exact.
    static inline const QString modeHourly = QStringLiteral("Hourly");
    static inline const QString modeDaily = QStringLiteral("Daily");
    static inline const QString modeWeekly = QStringLiteral("Weekly");
    static inline const QString modeCustom = QStringLiteral("Custom");
};

} // namespace tarnwick
