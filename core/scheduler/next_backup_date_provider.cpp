#include "core/scheduler/next_backup_date_provider.h"

#include "core/clock.h"
#include "core/integer_range.h"
#include "core/platform/shared_defaults.h"
#include "core/reference_date.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include <QtNumeric>

namespace tarnwick {

namespace {

// A wall-clock time on a date in the calendar's zone. Out-of-range hours and minutes roll over into the
// neighbouring days, and a time that a daylight-saving change skips is read with the offset from before the change
// (02:30 on a spring-forward night becomes 03:30), as calendar arithmetic does.
std::optional<QDateTime> wallClock(QDate date, qint64 hour, qint64 minute, const QTimeZone& calendar)
{
    // Stored numbers can be anything; one whose minute count overflows names no date.
    const std::optional<qint64> minutes = IntegerRange::multiplyAdd(hour, 60, minute);
    if (!minutes)
        return std::nullopt;
    const qint64 totalMinutes = *minutes;
    qint64 dayShift = totalMinutes / 1440;
    qint64 minuteOfDay = totalMinutes % 1440;
    if (minuteOfDay < 0) {
        minuteOfDay += 1440;
        --dayShift;
    }
    date = date.addDays(dayShift);
    const QTime time(static_cast<int>(minuteOfDay / 60), static_cast<int>(minuteOfDay % 60));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime result(date, time, calendar);
    if (result.isValid())
        return result;
    const QDateTime asUtc(date, time, QTimeZone::utc());
    const int offsetBefore = calendar.offsetFromUtc(asUtc.addDays(-1));
    const QDateTime shifted = asUtc.addSecs(-offsetBefore).toTimeZone(calendar);
    return shifted.isValid() ? std::optional(shifted) : std::nullopt;
}

// The first of last + k × interval (k ≥ minimumSteps) that lies strictly after now, without stepping one
// interval at a time from the distant past.
std::optional<QDateTime> firstStepAfter(
    const QDateTime& last, qint64 intervalMSecs, const QDateTime& now, qint64 minimumSteps)
{
    const qint64 lastMSecs = last.toMSecsSinceEpoch();
    const qint64 nowMSecs = now.toMSecsSinceEpoch();
    qint64 steps = minimumSteps;
    if (nowMSecs >= lastMSecs)
        steps = std::max(steps, (nowMSecs - lastMSecs) / intervalMSecs + 1);
    qint64 offset = 0;
    if (qMulOverflow(steps, intervalMSecs, &offset))
        return std::nullopt;
    const QDateTime candidate = QDateTime::fromMSecsSinceEpoch(lastMSecs + offset, last.timeZone());
    return candidate.isValid() ? std::optional(candidate) : std::nullopt;
}

qint64 unitSeconds(const QString& unit)
{
    if (unit == u"hours")
        return SchedulerPreferenceKeys::secondsPerHour;
    if (unit == u"days")
        return SchedulerPreferenceKeys::secondsPerDay;
    return SchedulerPreferenceKeys::secondsPerMinute;
}

// The stored weekday numbering: 1 = Sunday … 7 = Saturday.
int calendarWeekday(QDate date)
{
    return date.dayOfWeek() % 7 + 1;
}

} // namespace

std::optional<QDateTime> NextBackupDateProvider::nextBackupDate(const SharedDefaults& defaults)
{
    return nextBackupDate(defaults, Clock::shared().now(), QTimeZone::systemTimeZone());
}

std::optional<QDateTime> NextBackupDateProvider::nextBackupDate(
    const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar)
{
    QString mode = defaults.stringValue(SchedulerPreferenceKeys::mode);
    if (mode.isNull())
        mode = SchedulerPreferenceKeys::defaultMode;
    if (mode == SchedulerPreferenceKeys::defaultMode)
        return std::nullopt;

    QDateTime lastStart = defaults.date(SchedulerPreferenceKeys::lastRunTimestamp);
    if (!lastStart.isValid())
        lastStart = ReferenceDate::distantPast();

    if (mode == SchedulerPreferenceKeys::modeHourly) {
        // A last start that still lies ahead is the answer itself.
        return firstStepAfter(lastStart, SchedulerPreferenceKeys::secondsPerHour * 1000, now, 0);
    }
    if (mode == SchedulerPreferenceKeys::modeDaily)
        return nextDailyDate(defaults, now, calendar);
    if (mode == SchedulerPreferenceKeys::modeWeekly)
        return nextWeeklyDate(defaults, now, calendar);
    if (mode == SchedulerPreferenceKeys::modeCustom) {
        const qint64 count = defaults.integerValue(SchedulerPreferenceKeys::customMinutes);
        const qint64 seconds = unitSeconds(defaults.stringValue(SchedulerPreferenceKeys::customUnit));
        qint64 intervalMSecs = 0;
        if (qMulOverflow(count, seconds * 1000, &intervalMSecs) || intervalMSecs <= 0)
            return std::nullopt;
        // Even a last start that lies ahead moves one interval on.
        return firstStepAfter(lastStart, intervalMSecs, now, 1);
    }
    return std::nullopt;
}

std::optional<QDateTime> NextBackupDateProvider::nextDailyDate(
    const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar)
{
    const qint64 hour = defaults.integerValue(SchedulerPreferenceKeys::hour);
    const qint64 minute = defaults.integerValue(SchedulerPreferenceKeys::minute);
    const QDate today = now.toTimeZone(calendar).date();
    const std::optional<QDateTime> slot = wallClock(today, hour, minute, calendar);
    if (!slot)
        return std::nullopt;
    if (now < *slot)
        return slot;
    return wallClock(today.addDays(1), hour, minute, calendar);
}

std::optional<QDateTime> NextBackupDateProvider::nextWeeklyDate(
    const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar)
{
    const qint64 weekday = defaults.integerValue(SchedulerPreferenceKeys::weekday);
    const qint64 hour = defaults.integerValue(SchedulerPreferenceKeys::hour);
    const qint64 minute = defaults.integerValue(SchedulerPreferenceKeys::minute);
    const QDate today = now.toTimeZone(calendar).date();

    // The remainder takes the sign of the dividend: a stored 0 acts as 7, a negative one may point into the past.
    const std::optional<qint64> ahead = IntegerRange::multiplyAdd(weekday, 1, 7 - calendarWeekday(today));
    if (!ahead)
        return std::nullopt;
    qint64 days = *ahead % 7;
    if (days == 0) {
        const std::optional<QDateTime> slot = wallClock(today, hour, minute, calendar);
        if (slot && now < *slot)
            return slot;
        days = 7;
    }
    return wallClock(today.addDays(days), hour, minute, calendar);
}

} // namespace tarnwick
