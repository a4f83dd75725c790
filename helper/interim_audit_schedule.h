#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace tarnwick {
class SharedDefaults;
}

namespace tarnwick::helper {

// Stands in for the application's audit schedule behind AuditDueCheck until the helper links that one (see
// audit_due_check.cpp); the rules are the application's.
//
// A slot is the stored weekday (1 = Sunday … 7 = Saturday, 0 read as 1), hour (2 when not a whole number) and minute
// (0 likewise), second 0, in local time. "weekly": the latest such time at or before now. "biweekly": that slot,
// unless it lies less than 14 days after the last run; then the slot 14 days after the later of the two. "monthly":
// the latest first such weekday of a month. A slot is due once, while the last run lies before it: at once with
// catch-up; without it, not on the slot's weekday before the slot's time, else when now is less than 900 seconds
// from the slot or later than that.
class InterimAuditSchedule {
public:
    InterimAuditSchedule() = delete;

    static constexpr qint64 onTimeWindowSeconds = 900;
    static constexpr int biweeklySpacingDays = 14;
    static constexpr int backwardSearchDays = 400;

    static bool isDue(const QDateTime& now, const SharedDefaults& defaults, bool catchUp, const QTimeZone& calendar);
    static std::optional<QDateTime> currentDueSlot(
        const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar);

private:
    static std::optional<QDateTime> latestWeeklySlot(
        int weekday, int hour, int minute, const QDateTime& onOrBefore, const QTimeZone& calendar);
    static std::optional<QDateTime> latestMonthlySlot(
        int weekday, int hour, int minute, const QDateTime& onOrBefore, const QTimeZone& calendar);
    static std::optional<QDateTime> slotOn(QDate day, int hour, int minute, const QTimeZone& calendar);
    static bool isScheduledLaterToday(const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar);
};

} // namespace tarnwick::helper
