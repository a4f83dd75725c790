/*
 * Converts schedule modes to and from the strings kept in preferences. Each timed mode maps to its
 * own key constant, and on demand maps to the default mode string. Reading back scans the modes in
 * screen order and compares exact text, so any other string yields no mode. Matching is
 * case-sensitive, so "Daily" differs from the stored constant.
 */
#include "app/schedule/scheduler_mode.h"

#include "core/scheduler/scheduler_preference_keys.h"

namespace tarnwick {

QString rawValue(SchedulerMode mode)
{
    switch (mode) {
    case SchedulerMode::hourly:
        return SchedulerPreferenceKeys::modeHourly;
    case SchedulerMode::daily:
        return SchedulerPreferenceKeys::modeDaily;
    case SchedulerMode::weekly:
        return SchedulerPreferenceKeys::modeWeekly;
    case SchedulerMode::custom:
        return SchedulerPreferenceKeys::modeCustom;
    case SchedulerMode::onDemand:
        // On demand leaves the switch and takes the default mode string below.
        break;
    }
    return SchedulerPreferenceKeys::defaultMode;
}

std::optional<SchedulerMode> schedulerMode(const QString& text)
{
    for (SchedulerMode mode : allSchedulerModes()) {
        if (rawValue(mode) == text)
            return mode;
    }
    return std::nullopt;
}

const QList<SchedulerMode>& allSchedulerModes()
{
    // Built once on first call and then shared by every caller.
    static const QList<SchedulerMode> modes { SchedulerMode::onDemand, SchedulerMode::hourly, SchedulerMode::daily,
        SchedulerMode::weekly, SchedulerMode::custom };
    return modes;
}

} // namespace tarnwick
