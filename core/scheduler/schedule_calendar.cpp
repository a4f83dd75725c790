#include "core/scheduler/schedule_calendar.h"

#include "core/decimal_integer.h"
#include "core/integer_range.h"
#include "core/scheduler/scheduler_preference_keys.h"

namespace tarnwick {

std::optional<QDateTime> ScheduleCalendar::wallClock(QDate date, qint64 hour, qint64 minute, const QTimeZone& calendar)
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

int ScheduleCalendar::weekday(QDate date)
{
    return date.dayOfWeek() % 7 + 1;
}

qint64 ScheduleCalendar::customUnitSeconds(const QString& unit)
{
    if (unit == u"hours")
        return SchedulerPreferenceKeys::secondsPerHour;
    if (unit == u"days")
        return SchedulerPreferenceKeys::secondsPerDay;
    return SchedulerPreferenceKeys::secondsPerMinute;
}

std::optional<qint64> ScheduleCalendar::customIntervalSeconds(const QString& count, const QString& unit)
{
    const std::optional<qint64> parsed = parseDecimalInt64(count);
    if (!parsed || *parsed < 1)
        return std::nullopt;
    return IntegerRange::multiplyAdd(*parsed, customUnitSeconds(unit), 0);
}

} // namespace tarnwick
