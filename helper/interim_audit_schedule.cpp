#include "helper/interim_audit_schedule.h"

#include "app/services/backup_constants.h"
#include "core/menu_bar/menu_bar_ownership.h"
#include "core/platform/shared_defaults.h"
#include "core/reference_date.h"
#include "core/scheduler/schedule_calendar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarnwick::helper {

namespace {

// A whole number stored under `key`; text, booleans and fractions do not count.
std::optional<qint64> wholeNumber(const SharedDefaults& defaults, const QString& key)
{
    const QVariant stored = defaults.value(key);
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return stored.toLongLong();
    case QMetaType::Double: {
        const double number = stored.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15)
            return qint64(number);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

int clampedInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int storedWeekday(const SharedDefaults& defaults)
{
    const qint64 weekday = defaults.integerValue(BackupConstants::auditReportsWeekdayKey);
    return weekday == 0 ? 1 : clampedInt(weekday);
}

int storedHour(const SharedDefaults& defaults)
{
    return clampedInt(wholeNumber(defaults, BackupConstants::auditReportsHourKey).value_or(2));
}

int storedMinute(const SharedDefaults& defaults)
{
    return clampedInt(wholeNumber(defaults, BackupConstants::auditReportsMinuteKey).value_or(0));
}

QString storedFrequency(const SharedDefaults& defaults)
{
    const QString frequency = defaults.stringValue(BackupConstants::auditReportsFrequencyKey);
    return frequency.isNull() ? QStringLiteral("none") : frequency;
}

std::optional<QDateTime> lastRunAt(const SharedDefaults& defaults)
{
    const QDateTime stored = defaults.date(BackupConstants::auditReportsLastRunAtKey);
    return stored.isValid() ? std::optional(stored) : std::nullopt;
}

} // namespace

bool InterimAuditSchedule::isDue(
    const QDateTime& now, const SharedDefaults& defaults, bool catchUp, const QTimeZone& calendar)
{
    if (!defaults.boolValue(BackupConstants::auditReportsEnabledKey))
        return false;
    if (storedFrequency(defaults) == u"none")
        return false;
    if (!MenuBarOwnership::isSchedulerActive(defaults))
        return false;
    if (defaults.boolValue(BackupConstants::auditReportsGenerationInProgressKey))
        return false;
    const QDateTime lastRun = lastRunAt(defaults).value_or(ReferenceDate::distantPast());
    const std::optional<QDateTime> slot = currentDueSlot(now, defaults, calendar);
    if (!slot || lastRun >= *slot)
        return false;
    if (catchUp)
        return true;
    if (isScheduledLaterToday(now, defaults, calendar))
        return false;
    const qint64 sinceSlotMSecs = slot->msecsTo(now);
    const qint64 windowMSecs = onTimeWindowSeconds * 1000;
    // On time, or missed on an earlier day; due either way. Only exactly the window's end answers no.
    return std::abs(sinceSlotMSecs) < windowMSecs || sinceSlotMSecs > windowMSecs;
}

std::optional<QDateTime> InterimAuditSchedule::currentDueSlot(
    const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar)
{
    const int weekday = storedWeekday(defaults);
    const int hour = storedHour(defaults);
    const int minute = storedMinute(defaults);
    const QString frequency = storedFrequency(defaults);
    if (frequency == u"weekly")
        return latestWeeklySlot(weekday, hour, minute, now, calendar);
    if (frequency == u"monthly")
        return latestMonthlySlot(weekday, hour, minute, now, calendar);
    if (frequency != u"biweekly")
        return std::nullopt;

    const std::optional<QDateTime> weekly = latestWeeklySlot(weekday, hour, minute, now, calendar);
    const std::optional<QDateTime> lastRun = lastRunAt(defaults);
    if (!weekly || !lastRun || lastRun->secsTo(*weekly) >= qint64(biweeklySpacingDays) * 86400)
        return weekly;
    // Two weeks on from the later of the weekly slot and the last run, at the same local time.
    return std::max(*lastRun, *weekly).toTimeZone(calendar).addDays(biweeklySpacingDays);
}

std::optional<QDateTime> InterimAuditSchedule::slotOn(QDate day, int hour, int minute, const QTimeZone& calendar)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return ScheduleCalendar::wallClock(day, hour, minute, calendar);
}

std::optional<QDateTime> InterimAuditSchedule::latestWeeklySlot(
    int weekday, int hour, int minute, const QDateTime& onOrBefore, const QTimeZone& calendar)
{
    if (weekday < 1 || weekday > 7)
        return std::nullopt;
    const QDate today = onOrBefore.toTimeZone(calendar).date();
    for (int daysBack = 0; daysBack < backwardSearchDays; ++daysBack) {
        const QDate day = today.addDays(-daysBack);
        if (ScheduleCalendar::weekday(day) != weekday)
            continue;
        const std::optional<QDateTime> candidate = slotOn(day, hour, minute, calendar);
        if (candidate && *candidate <= onOrBefore)
            return candidate;
    }
    return std::nullopt;
}

std::optional<QDateTime> InterimAuditSchedule::latestMonthlySlot(
    int weekday, int hour, int minute, const QDateTime& onOrBefore, const QTimeZone& calendar)
{
    if (weekday < 1 || weekday > 7)
        return std::nullopt;
    const QDate today = onOrBefore.toTimeZone(calendar).date();
    for (int monthsBack = 0; monthsBack < 2; ++monthsBack) {
        const QDate first = QDate(today.year(), today.month(), 1).addMonths(-monthsBack);
        const QDate day = first.addDays((weekday - ScheduleCalendar::weekday(first) + 7) % 7);
        const std::optional<QDateTime> candidate = slotOn(day, hour, minute, calendar);
        if (candidate && *candidate <= onOrBefore)
            return candidate;
    }
    return std::nullopt;
}

bool InterimAuditSchedule::isScheduledLaterToday(
    const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar)
{
    const QDate today = now.toTimeZone(calendar).date();
    if (ScheduleCalendar::weekday(today) != storedWeekday(defaults))
        return false;
    const std::optional<QDateTime> slot = slotOn(today, storedHour(defaults), storedMinute(defaults), calendar);
    return slot && now < *slot;
}

} // namespace tarnwick::helper
