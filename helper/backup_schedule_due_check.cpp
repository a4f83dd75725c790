#include "helper/backup_schedule_due_check.h"

#include "core/clock.h"
#include "core/platform/shared_defaults.h"
#include "core/reference_date.h"
#include "core/scheduler/backup_folder_selection.h"
#include "core/scheduler/schedule_calendar.h"
#include "core/scheduler/scheduler_preference_keys.h"
#include "helper/app_logger.h"

#include <QtNumeric>

#include <cstdlib>

#include <optional>

namespace tarnwick::helper {

namespace {

using Keys = SchedulerPreferenceKeys;

QDateTime lastRunOf(const SharedDefaults& defaults)
{
    const QDateTime stored = defaults.date(Keys::lastRunTimestamp);
    return stored.isValid() ? stored : ReferenceDate::distantPast();
}

// Less than the window apart, before or after: compared in milliseconds so that 59.5 s still counts.
bool withinOnTimeWindow(const QDateTime& now, const QDateTime& slot)
{
    return std::abs(now.msecsTo(slot)) < BackupScheduleDueCheck::onTimeWindowSeconds * 1000;
}

void logMissed(const char* mode, const QDateTime& slot)
{
    AppLogger::log(QStringLiteral("[Helper] Missed %1 backup at %2. Catch Up enabled -> Running.")
                       .arg(QLatin1String(mode), BackupScheduleDueCheck::slotDescription(slot)),
        AppLogger::info);
}

} // namespace

bool BackupScheduleDueCheck::hasBackupFolders(const SharedDefaults& defaults)
{
    return BackupFolderSelection::activeVaultHasFolders(defaults);
}

bool BackupScheduleDueCheck::isBackupDue(const QString& mode, const SharedDefaults& defaults)
{
    return isBackupDue(mode, defaults, Clock::shared().now(), QTimeZone::systemTimeZone());
}

bool BackupScheduleDueCheck::isBackupDue(
    const QString& mode, const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar)
{
    const QDateTime lastRun = lastRunOf(defaults);
    if (mode == Keys::modeHourly)
        return lastRun.msecsTo(now) >= hourlyIntervalSeconds * 1000;
    if (mode == Keys::modeDaily)
        return isDailyDue(defaults, lastRun, now, calendar);
    if (mode == Keys::modeWeekly)
        return isWeeklyDue(defaults, lastRun, now, calendar);
    if (mode == Keys::modeCustom)
        return isCustomDue(defaults, lastRun, now);
    return false;
}

bool BackupScheduleDueCheck::isDailyDue(
    const SharedDefaults& defaults, const QDateTime& lastRun, const QDateTime& now, const QTimeZone& calendar)
{
    const qint64 hour = defaults.integerValue(Keys::hour);
    const qint64 minute = defaults.integerValue(Keys::minute);
    const QDate today = now.toTimeZone(calendar).date();
    const std::optional<QDateTime> todaysSlot = ScheduleCalendar::wallClock(today, hour, minute, calendar);
    if (!todaysSlot)
        return false;
    const std::optional<QDateTime> yesterdaysSlot
        = ScheduleCalendar::wallClock(today.addDays(-1), hour, minute, calendar);
    if (!yesterdaysSlot) {
        AppLogger::log(QStringLiteral("[Helper] Failed to calculate yesterday's schedule time"), AppLogger::error);
        return false;
    }
    const QDateTime latestSlot = now >= *todaysSlot ? *todaysSlot : *yesterdaysSlot;
    // A trigger from the window just before the slot served it: the check a minute later, now past the slot, must
    // not start the same backup again.
    if (lastRun >= latestSlot.addSecs(-onTimeWindowSeconds))
        return false;
    // Today's slot, also while the latest one is yesterday's: the check just before the slot is the one on time.
    if (withinOnTimeWindow(now, *todaysSlot))
        return true;
    if (defaults.boolValue(Keys::runAtLoad)) {
        logMissed("Daily", latestSlot);
        return true;
    }
    return false;
}

bool BackupScheduleDueCheck::isWeeklyDue(
    const SharedDefaults& defaults, const QDateTime& lastRun, const QDateTime& now, const QTimeZone& calendar)
{
    const qint64 weekday = defaults.integerValue(Keys::weekday);
    const qint64 hour = defaults.integerValue(Keys::hour);
    const qint64 minute = defaults.integerValue(Keys::minute);
    const QDate today = now.toTimeZone(calendar).date();

    // Today and the six days before it; on the weekday itself before the slot's time there is no slot, since last
    // week's is not searched.
    std::optional<QDateTime> latestSlot;
    for (int daysBack = 0; daysBack < 7 && !latestSlot; ++daysBack) {
        const QDate day = today.addDays(-daysBack);
        if (ScheduleCalendar::weekday(day) != weekday)
            continue;
        const std::optional<QDateTime> candidate = ScheduleCalendar::wallClock(day, hour, minute, calendar);
        if (candidate && *candidate <= now)
            latestSlot = candidate;
    }
    if (!latestSlot || lastRun >= *latestSlot)
        return false;
    if (withinOnTimeWindow(now, *latestSlot))
        return true;
    if (defaults.boolValue(Keys::runAtLoad)) {
        logMissed("Weekly", *latestSlot);
        return true;
    }
    return false;
}

bool BackupScheduleDueCheck::isCustomDue(const SharedDefaults& defaults, const QDateTime& lastRun, const QDateTime& now)
{
    // The application installs no schedule for a count it cannot read or one below a unit; taken as it reads here
    // ("1.5" as 1, "0" as none) it would start a backup at every check or never tell the user why not.
    const std::optional<qint64> seconds = ScheduleCalendar::customIntervalSeconds(
        defaults.stringValue(Keys::customMinutes), defaults.stringValue(Keys::customUnit));
    qint64 intervalMSecs = 0;
    // An interval beyond any representable time never comes round; it must not wrap into a short one.
    if (!seconds || qMulOverflow(*seconds, qint64(1000), &intervalMSecs))
        return false;
    return lastRun.msecsTo(now) >= intervalMSecs;
}

QString BackupScheduleDueCheck::slotDescription(const QDateTime& slot)
{
    return slot.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

} // namespace tarnwick::helper
