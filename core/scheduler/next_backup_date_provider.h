#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace tarnwick {

class SharedDefaults;

// The date of the next scheduled backup, computed from the schedule keys. Calendar arithmetic runs in the user's
// local time zone, so a daily slot keeps its wall-clock time across daylight-saving changes.
class NextBackupDateProvider {
public:
    // Samples the shared clock once and uses the system time zone. No date for "On-Demand", an unknown mode, a
    // custom interval of zero or less, or a date the calendar cannot form.
    static std::optional<QDateTime> nextBackupDate(const SharedDefaults& defaults);
    static std::optional<QDateTime> nextBackupDate(
        const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar);

    // Today's slot at "scheduler.hour":"scheduler.minute" when it is still ahead of now, else tomorrow's.
    static std::optional<QDateTime> nextDailyDate(
        const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar);
    // The next "scheduler.weekday" (1 = Sunday) at the slot time, today only while the slot is still ahead.
    static std::optional<QDateTime> nextWeeklyDate(
        const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar);
};

} // namespace tarnwick
