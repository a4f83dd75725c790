#include "core/scheduler/next_backup_date_provider.h"

#include "core/clock.h"
#include "core/integer_range.h"
#include "core/platform/shared_defaults.h"
#include "core/reference_date.h"
#include "core/scheduler/schedule_calendar.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include <QtNumeric>

namespace tarnwick {

namespace {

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
        const std::optional<qint64> seconds
            = ScheduleCalendar::customIntervalSeconds(defaults.stringValue(SchedulerPreferenceKeys::customMinutes),
                defaults.stringValue(SchedulerPreferenceKeys::customUnit));
        qint64 intervalMSecs = 0;
        if (!seconds || qMulOverflow(*seconds, qint64(1000), &intervalMSecs))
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
    const std::optional<QDateTime> slot = ScheduleCalendar::wallClock(today, hour, minute, calendar);
    if (!slot)
        return std::nullopt;
    if (now < *slot)
        return slot;
    return ScheduleCalendar::wallClock(today.addDays(1), hour, minute, calendar);
}

std::optional<QDateTime> NextBackupDateProvider::nextWeeklyDate(
    const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar)
{
    const qint64 weekday = defaults.integerValue(SchedulerPreferenceKeys::weekday);
    const qint64 hour = defaults.integerValue(SchedulerPreferenceKeys::hour);
    const qint64 minute = defaults.integerValue(SchedulerPreferenceKeys::minute);
    const QDate today = now.toTimeZone(calendar).date();

    // The remainder takes the sign of the dividend: a stored 0 acts as 7, a negative one may point into the past.
    const std::optional<qint64> ahead = IntegerRange::multiplyAdd(weekday, 1, 7 - ScheduleCalendar::weekday(today));
    if (!ahead)
        return std::nullopt;
    qint64 days = *ahead % 7;
    if (days == 0) {
        const std::optional<QDateTime> slot = ScheduleCalendar::wallClock(today, hour, minute, calendar);
        if (slot && now < *slot)
            return slot;
        days = 7;
    }
    return ScheduleCalendar::wallClock(today.addDays(days), hour, minute, calendar);
}

} // namespace tarnwick
