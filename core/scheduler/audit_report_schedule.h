#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace tarnwick {

class SharedDefaults;

// The date arithmetic of scheduled audit reports, shared by the application's scheduled-run check and the scheduler
// helper so that both agree on every slot. Stateless; reads the preferences it is given.
//
// A slot is a local wall-clock time: the stored weekday (1 = Sunday … 7 = Saturday), hour and minute, second 0, in
// the given time zone (the system's by default).
//   weekly    every week at that weekday and time;
//   biweekly  every two weeks, counted from the weekly slot the last run served (the latest weekly slot at or
//             before "auditReports.lastRunAt"); without a last run, every weekly slot;
//   monthly   the first such weekday of every calendar month.
// A local time that a daylight-saving change skips becomes the first instant after the gap (02:30 in a gap from
// 02:00 to 03:00 is 03:00); a local time that occurs twice is its first occurrence. An hour outside 0–23, a minute
// outside 0–59 or a weekday outside 1–7 forms no slot.
//
// A slot is due once: when the last run lies before the latest slot at or before now. Without catch-up, a missed
// slot on the scheduled weekday waits for that day's own slot time; on any other day it is due at once.
class AuditReportSchedule {
public:
    static constexpr int biweeklySpacingDays = 14;
    static constexpr qint64 onTimeWindowSeconds = 900;
    static constexpr int backwardSearchDays = 400;
    static constexpr int monthSearchSpan = 14;

    struct SlotPattern {
        // 1 = Sunday … 7 = Saturday; none matches every day.
        std::optional<int> weekday;
        int hour = 2;
        int minute = 0;
    };

    // Whether an audit report is due now. Never due while audits are disabled, the frequency is none, the backup
    // scheduler is "On-Demand" or a job is in progress. `catchUp` runs a missed slot at once even on the scheduled
    // weekday before that day's slot time.
    static bool isDue(const QDateTime& now, const SharedDefaults& defaults, bool catchUp);
    static bool isDue(const QDateTime& now, const SharedDefaults& defaults, bool catchUp, const QTimeZone& calendar);

    // The next scheduled run strictly after `after`, shown to the user; none while audits are disabled or the
    // frequency is none. Computed whatever the backup scheduler mode.
    static std::optional<QDateTime> nextRunDate(const QDateTime& after, const SharedDefaults& defaults);
    static std::optional<QDateTime> nextRunDate(
        const QDateTime& after, const SharedDefaults& defaults, const QTimeZone& calendar);

    // The slot the due test compares with the last run: the latest slot of the stored frequency at or before now.
    static std::optional<QDateTime> currentDueSlot(
        const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar);

    // The latest weekly slot at or before `onOrBefore`, searching back `backwardSearchDays` days.
    static std::optional<QDateTime> latestSlot(
        const SlotPattern& pattern, const QDateTime& onOrBefore, const QTimeZone& calendar);
    // The first weekly slot strictly after `after`.
    static std::optional<QDateTime> firstSlotAfter(
        const SlotPattern& pattern, const QDateTime& after, const QTimeZone& calendar);
    // The slot of one calendar month: its first day with the pattern's weekday.
    static std::optional<QDateTime> monthlySlot(
        int year, int month, const SlotPattern& pattern, const QTimeZone& calendar);
    // A local date and time as an instant, with the gap and repetition rules above.
    static std::optional<QDateTime> wallClockSlot(QDate date, int hour, int minute, const QTimeZone& calendar);

    // Today is the stored weekday and today's slot time is still ahead.
    static bool isScheduledLaterToday(const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar);
    // "scheduler.mode" is not "On-Demand" (absent counts as "On-Demand").
    static bool isBackupSchedulerActive(const SharedDefaults& defaults);
    // Audits are enabled and the frequency is not none.
    static bool isSchedulingActive(const SharedDefaults& defaults);

    static SlotPattern slotPattern(const SharedDefaults& defaults);
    static std::optional<QDateTime> lastRunAt(const SharedDefaults& defaults);
    // The stored integer, else 2 (hour) and 0 (minute); a number counts only when it is a whole number.
    static int hour(const SharedDefaults& defaults);
    static int minute(const SharedDefaults& defaults);
    // The stored weekday, 0 (also when absent) read as 1.
    static int weekday(const SharedDefaults& defaults);

private:
    static std::optional<QDateTime> biweeklyDueSlot(
        const QDateTime& now, const SharedDefaults& defaults, const SlotPattern& pattern, const QTimeZone& calendar);
    static std::optional<QDateTime> biweeklyNextRun(
        const QDateTime& after, const SharedDefaults& defaults, const SlotPattern& pattern, const QTimeZone& calendar);
    // The biweekly slot that follows the one the last run served; none without a last run.
    static std::optional<QDateTime> biweeklyFollowingSlot(
        const SharedDefaults& defaults, const SlotPattern& pattern, const QTimeZone& calendar);
    static std::optional<QDateTime> latestMonthlySlot(
        const SlotPattern& pattern, const QDateTime& onOrBefore, const QTimeZone& calendar);
    static std::optional<QDateTime> firstMonthlySlotAfter(
        const SlotPattern& pattern, const QDateTime& after, const QTimeZone& calendar);
};

} // namespace tarnwick
