#include "core/scheduler/audit_report_schedule.h"

#include "core/platform/shared_defaults.h"
#include "core/reference_date.h"
#include "core/scheduler/audit_report_preference_keys.h"
#include "core/scheduler/backup_audit_report_frequency.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

using Keys = AuditReportPreferenceKeys;

// 1 = Sunday … 7 = Saturday.
int calendarWeekday(const QDateTime& instant, const QTimeZone& calendar)
{
    return instant.toTimeZone(calendar).date().dayOfWeek() % 7 + 1;
}

QDate localDate(const QDateTime& instant, const QTimeZone& calendar)
{
    return instant.toTimeZone(calendar).date();
}

bool isValidWeekday(int weekday)
{
    return weekday >= 1 && weekday <= 7;
}

int clampToInt(qint64 value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

std::optional<QDateTime> AuditReportSchedule::wallClockSlot(QDate date, int hour, int minute, const QTimeZone& calendar)
{
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || !calendar.isValid())
        return std::nullopt;
    // The wall-clock reading taken as if it were UTC; subtracting an offset gives a candidate instant.
    const QDateTime wall(date, QTime(hour, minute), QTimeZone::utc());
    if (!wall.isValid())
        return std::nullopt;
    const int offsetBefore = calendar.offsetFromUtc(wall.addDays(-1));
    const int offsetAfter = calendar.offsetFromUtc(wall.addDays(1));

    std::optional<QDateTime> earliest;
    for (const int offset : { offsetBefore, offsetAfter }) {
        const QDateTime candidate = wall.addSecs(-offset);
        if (calendar.offsetFromUtc(candidate) != offset)
            continue;
        if (!earliest || candidate < *earliest)
            earliest = candidate;
    }
    if (earliest)
        return earliest->toTimeZone(calendar);

    // Skipped by a change of offset: the first instant after the gap is the change itself.
    const QDateTime beforeGap = wall.addSecs(-std::max(offsetBefore, offsetAfter));
    const QTimeZone::OffsetData change = calendar.nextTransition(beforeGap);
    if (!change.atUtc.isValid())
        return std::nullopt;
    return change.atUtc.toTimeZone(calendar);
}

std::optional<QDateTime> AuditReportSchedule::latestSlot(
    const SlotPattern& pattern, const QDateTime& onOrBefore, const QTimeZone& calendar)
{
    // A weekday that is no weekday never matches; the search would find nothing in 400 days.
    if (pattern.weekday && !isValidWeekday(*pattern.weekday))
        return std::nullopt;
    const QDate today = localDate(onOrBefore, calendar);
    for (int offset = 0; offset < backwardSearchDays; ++offset) {
        const std::optional<QDateTime> candidate
            = wallClockSlot(today.addDays(-offset), pattern.hour, pattern.minute, calendar);
        if (!candidate || *candidate > onOrBefore)
            continue;
        if (!pattern.weekday || calendarWeekday(*candidate, calendar) == *pattern.weekday)
            return candidate;
    }
    return std::nullopt;
}

std::optional<QDateTime> AuditReportSchedule::firstSlotAfter(
    const SlotPattern& pattern, const QDateTime& after, const QTimeZone& calendar)
{
    if (pattern.weekday && !isValidWeekday(*pattern.weekday))
        return std::nullopt;
    const QDate today = localDate(after, calendar);
    // Today's slot may already have passed, and one day on either side absorbs slots moved across midnight.
    for (int offset = -1; offset <= 15; ++offset) {
        const std::optional<QDateTime> candidate
            = wallClockSlot(today.addDays(offset), pattern.hour, pattern.minute, calendar);
        if (!candidate || *candidate <= after)
            continue;
        if (!pattern.weekday || calendarWeekday(*candidate, calendar) == *pattern.weekday)
            return candidate;
    }
    return std::nullopt;
}

std::optional<QDateTime> AuditReportSchedule::monthlySlot(
    int year, int month, const SlotPattern& pattern, const QTimeZone& calendar)
{
    const int weekday = pattern.weekday.value_or(1);
    if (!isValidWeekday(weekday))
        return std::nullopt;
    for (int day = 1; day <= 7; ++day) {
        const QDate date(year, month, day);
        if (!date.isValid())
            return std::nullopt;
        if (date.dayOfWeek() % 7 + 1 == weekday)
            return wallClockSlot(date, pattern.hour, pattern.minute, calendar);
    }
    return std::nullopt;
}

std::optional<QDateTime> AuditReportSchedule::latestMonthlySlot(
    const SlotPattern& pattern, const QDateTime& onOrBefore, const QTimeZone& calendar)
{
    const QDate firstOfMonth = localDate(onOrBefore, calendar).addDays(1 - localDate(onOrBefore, calendar).day());
    for (int back = 0; back < monthSearchSpan; ++back) {
        const QDate month = firstOfMonth.addMonths(-back);
        const std::optional<QDateTime> slot = monthlySlot(month.year(), month.month(), pattern, calendar);
        if (slot && *slot <= onOrBefore)
            return slot;
    }
    return std::nullopt;
}

std::optional<QDateTime> AuditReportSchedule::firstMonthlySlotAfter(
    const SlotPattern& pattern, const QDateTime& after, const QTimeZone& calendar)
{
    const QDate firstOfMonth = localDate(after, calendar).addDays(1 - localDate(after, calendar).day());
    for (int ahead = 0; ahead < monthSearchSpan; ++ahead) {
        const QDate month = firstOfMonth.addMonths(ahead);
        const std::optional<QDateTime> slot = monthlySlot(month.year(), month.month(), pattern, calendar);
        if (slot && *slot > after)
            return slot;
    }
    return std::nullopt;
}

std::optional<QDateTime> AuditReportSchedule::biweeklyFollowingSlot(
    const SharedDefaults& defaults, const SlotPattern& pattern, const QTimeZone& calendar)
{
    const std::optional<QDateTime> lastRun = lastRunAt(defaults);
    if (!lastRun)
        return std::nullopt;
    // The slot the last run served: a run starts at or after its slot and is recorded when it completes.
    const std::optional<QDateTime> served = latestSlot(pattern, *lastRun, calendar);
    if (!served)
        return std::nullopt;
    return wallClockSlot(
        localDate(*served, calendar).addDays(biweeklySpacingDays), pattern.hour, pattern.minute, calendar);
}

std::optional<QDateTime> AuditReportSchedule::biweeklyDueSlot(
    const QDateTime& now, const SharedDefaults& defaults, const SlotPattern& pattern, const QTimeZone& calendar)
{
    const std::optional<QDateTime> weekly = latestSlot(pattern, now, calendar);
    if (!weekly)
        return std::nullopt;
    const std::optional<QDateTime> following = biweeklyFollowingSlot(defaults, pattern, calendar);
    if (!following || *weekly >= *following)
        return weekly;
    // The next biweekly slot still lies ahead: the latest one is the slot the last run served.
    return latestSlot(pattern, *lastRunAt(defaults), calendar);
}

std::optional<QDateTime> AuditReportSchedule::biweeklyNextRun(
    const QDateTime& after, const SharedDefaults& defaults, const SlotPattern& pattern, const QTimeZone& calendar)
{
    const std::optional<QDateTime> candidate = firstSlotAfter(pattern, after, calendar);
    if (!candidate)
        return std::nullopt;
    const std::optional<QDateTime> following = biweeklyFollowingSlot(defaults, pattern, calendar);
    if (following && *candidate < *following)
        return following;
    return candidate;
}

std::optional<QDateTime> AuditReportSchedule::currentDueSlot(
    const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar)
{
    const SlotPattern pattern = slotPattern(defaults);
    switch (BackupAuditReportFrequency::stored(defaults).value()) {
    case BackupAuditReportFrequency::weekly:
        return latestSlot(pattern, now, calendar);
    case BackupAuditReportFrequency::biweekly:
        return biweeklyDueSlot(now, defaults, pattern, calendar);
    case BackupAuditReportFrequency::monthly:
        return latestMonthlySlot(pattern, now, calendar);
    case BackupAuditReportFrequency::none:
        break;
    }
    return std::nullopt;
}

std::optional<QDateTime> AuditReportSchedule::nextRunDate(const QDateTime& after, const SharedDefaults& defaults)
{
    return nextRunDate(after, defaults, QTimeZone::systemTimeZone());
}

std::optional<QDateTime> AuditReportSchedule::nextRunDate(
    const QDateTime& after, const SharedDefaults& defaults, const QTimeZone& calendar)
{
    if (!defaults.boolValue(Keys::enabled))
        return std::nullopt;
    const SlotPattern pattern = slotPattern(defaults);
    switch (BackupAuditReportFrequency::stored(defaults).value()) {
    case BackupAuditReportFrequency::weekly:
        return firstSlotAfter(pattern, after, calendar);
    case BackupAuditReportFrequency::biweekly:
        return biweeklyNextRun(after, defaults, pattern, calendar);
    case BackupAuditReportFrequency::monthly:
        return firstMonthlySlotAfter(pattern, after, calendar);
    case BackupAuditReportFrequency::none:
        break;
    }
    return std::nullopt;
}

bool AuditReportSchedule::isDue(const QDateTime& now, const SharedDefaults& defaults, bool catchUp)
{
    return isDue(now, defaults, catchUp, QTimeZone::systemTimeZone());
}

bool AuditReportSchedule::isDue(
    const QDateTime& now, const SharedDefaults& defaults, bool catchUp, const QTimeZone& calendar)
{
    if (!isSchedulingActive(defaults) || !isBackupSchedulerActive(defaults))
        return false;
    if (defaults.boolValue(Keys::generationInProgress))
        return false;
    const QDateTime lastRun = lastRunAt(defaults).value_or(ReferenceDate::distantPast());
    const std::optional<QDateTime> slot = currentDueSlot(now, defaults, calendar);
    if (!slot || !(lastRun < *slot))
        return false;
    if (catchUp)
        return true;
    if (isScheduledLaterToday(now, defaults, calendar))
        return false;
    const qint64 distance = slot->secsTo(now);
    if (std::llabs(distance) < onTimeWindowSeconds)
        return true;
    return distance > onTimeWindowSeconds;
}

bool AuditReportSchedule::isScheduledLaterToday(
    const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar)
{
    if (calendarWeekday(now, calendar) != weekday(defaults))
        return false;
    const std::optional<QDateTime> todaysSlot
        = wallClockSlot(localDate(now, calendar), hour(defaults), minute(defaults), calendar);
    return todaysSlot && now < *todaysSlot;
}

bool AuditReportSchedule::isBackupSchedulerActive(const SharedDefaults& defaults)
{
    QString mode = defaults.stringValue(SchedulerPreferenceKeys::mode);
    if (mode.isNull())
        mode = SchedulerPreferenceKeys::defaultMode;
    return mode != SchedulerPreferenceKeys::defaultMode;
}

bool AuditReportSchedule::isSchedulingActive(const SharedDefaults& defaults)
{
    return defaults.boolValue(Keys::enabled)
        && BackupAuditReportFrequency::stored(defaults) != BackupAuditReportFrequency::none;
}

AuditReportSchedule::SlotPattern AuditReportSchedule::slotPattern(const SharedDefaults& defaults)
{
    return SlotPattern { weekday(defaults), hour(defaults), minute(defaults) };
}

std::optional<QDateTime> AuditReportSchedule::lastRunAt(const SharedDefaults& defaults)
{
    const QDateTime stored = defaults.date(Keys::lastRunAt);
    return stored.isValid() ? std::optional(stored) : std::nullopt;
}

int AuditReportSchedule::hour(const SharedDefaults& defaults)
{
    return clampToInt(defaults.wholeNumber(Keys::hour).value_or(Keys::defaultHour));
}

int AuditReportSchedule::minute(const SharedDefaults& defaults)
{
    return clampToInt(defaults.wholeNumber(Keys::minute).value_or(Keys::defaultMinute));
}

int AuditReportSchedule::weekday(const SharedDefaults& defaults)
{
    const int stored = clampToInt(defaults.integerValue(Keys::weekday));
    return stored == 0 ? 1 : stored;
}

} // namespace tarnwick
