#pragma once

// The audit schedule as tables, shared by the application's tests and the scheduler helper's: both programs must
// find the same slots. Each case names its time zone; the settings are App Group preferences.

#include "core/scheduler/audit_report_preference_keys.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace tarnwick::test::audit_schedule {

inline QDateTime at(const char* zone, int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone(QByteArray(zone)));
}

inline QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return at("UTC", year, month, day, hour, minute, second);
}

// Audits enabled under an active ("Daily") backup schedule, with the given frequency and slot.
inline QVariantMap schedule(const char* frequency, int weekday, int hour, int minute, QVariantMap more = {})
{
    more.insert(AuditReportPreferenceKeys::enabled, true);
    more.insert(AuditReportPreferenceKeys::frequency, QString::fromLatin1(frequency));
    more.insert(AuditReportPreferenceKeys::weekday, weekday);
    more.insert(AuditReportPreferenceKeys::hour, hour);
    more.insert(AuditReportPreferenceKeys::minute, minute);
    if (!more.contains(SchedulerPreferenceKeys::mode))
        more.insert(SchedulerPreferenceKeys::mode, QStringLiteral("Daily"));
    return more;
}

inline QVariantMap with(QVariantMap settings, const QString& key, const QVariant& value)
{
    if (value.isValid())
        settings.insert(key, value);
    else
        settings.remove(key);
    return settings;
}

inline QVariantMap lastRun(QVariantMap settings, const QDateTime& when)
{
    return with(std::move(settings), AuditReportPreferenceKeys::lastRunAt, when);
}

struct DueCase {
    const char* label;
    const char* zone;
    QVariantMap settings;
    QDateTime now;
    bool catchUp;
    bool expectedDue;
    // The next run shown at `now`.
    std::optional<QDateTime> expectedNextRun;
};

// January 2026 starts on a Thursday: its Mondays are the 5th, 12th, 19th and 26th.
inline std::vector<DueCase> dueCases()
{
    const QVariantMap weekly = schedule("weekly", 2, 2, 0);
    const QVariantMap biweekly = schedule("biweekly", 2, 2, 0);
    const QVariantMap monthly = schedule("monthly", 2, 2, 0);
    const QVariantMap servedLastWeek = lastRun(weekly, utc(2026, 1, 12, 2, 10));
    const QVariantMap missedTwoWeeks = lastRun(weekly, utc(2026, 1, 5, 3, 0));
    return {
        // Weekly.
        { "weekly: the slot ahead today waits", "UTC", servedLastWeek, utc(2026, 1, 19, 1, 59), false, false,
            utc(2026, 1, 19, 2, 0) },
        { "weekly: due at the slot", "UTC", servedLastWeek, utc(2026, 1, 19, 2, 0), false, true,
            utc(2026, 1, 26, 2, 0) },
        { "weekly: stays due later that day", "UTC", servedLastWeek, utc(2026, 1, 19, 18, 0), false, true,
            utc(2026, 1, 26, 2, 0) },
        { "weekly: served today", "UTC", lastRun(weekly, utc(2026, 1, 19, 2, 30)), utc(2026, 1, 19, 18, 0), false,
            false, utc(2026, 1, 26, 2, 0) },
        { "weekly: 899 seconds after the slot", "UTC", servedLastWeek, utc(2026, 1, 19, 2, 14, 59), false, true,
            utc(2026, 1, 26, 2, 0) },
        { "weekly: exactly 900 seconds after the slot", "UTC", servedLastWeek, utc(2026, 1, 19, 2, 15), false, false,
            utc(2026, 1, 26, 2, 0) },
        { "weekly: missed slot waits for today's slot", "UTC", missedTwoWeeks, utc(2026, 1, 19, 1, 0), false, false,
            utc(2026, 1, 19, 2, 0) },
        { "weekly: missed slot with catch-up runs at once", "UTC", missedTwoWeeks, utc(2026, 1, 19, 1, 0), true, true,
            utc(2026, 1, 19, 2, 0) },
        { "weekly: missed slot two days old", "UTC", missedTwoWeeks, utc(2026, 1, 21, 10, 0), false, true,
            utc(2026, 1, 26, 2, 0) },
        { "weekly: no last run", "UTC", weekly, utc(2026, 1, 21, 10, 0), false, true, utc(2026, 1, 26, 2, 0) },
        { "weekly: last run stored as a number counts as none", "UTC",
            with(weekly, AuditReportPreferenceKeys::lastRunAt, 790171200.0), utc(2026, 1, 21, 10, 0), false, true,
            utc(2026, 1, 26, 2, 0) },
        { "weekday 0 is Sunday", "UTC", schedule("weekly", 0, 2, 0), utc(2026, 1, 18, 2, 5), false, true,
            utc(2026, 1, 25, 2, 0) },
        { "weekday absent is Sunday", "UTC",
            with(schedule("weekly", 0, 2, 0), AuditReportPreferenceKeys::weekday, QVariant()), utc(2026, 1, 18, 2, 5),
            false, true, utc(2026, 1, 25, 2, 0) },
        { "weekday outside 1-7 never falls due", "UTC", schedule("weekly", 8, 2, 0), utc(2026, 1, 21, 10, 0), false,
            false, std::nullopt },
        { "hour and minute absent: 02:00", "UTC",
            with(with(weekly, AuditReportPreferenceKeys::hour, QVariant()), AuditReportPreferenceKeys::minute,
                QVariant()),
            utc(2026, 1, 19, 2, 0), false, true, utc(2026, 1, 26, 2, 0) },
        { "hour stored as text reads as 2", "UTC",
            with(schedule("weekly", 2, 9, 0), AuditReportPreferenceKeys::hour, QStringLiteral("5")),
            utc(2026, 1, 19, 2, 0), false, true, utc(2026, 1, 26, 2, 0) },
        { "hour outside 0-23 forms no slot", "UTC", schedule("weekly", 2, 24, 0), utc(2026, 1, 21, 10, 0), false, false,
            std::nullopt },
        { "a job in progress is never due", "UTC", with(weekly, AuditReportPreferenceKeys::generationInProgress, true),
            utc(2026, 1, 21, 10, 0), false, false, utc(2026, 1, 26, 2, 0) },
        { "On-Demand backups: never due, next run still shown", "UTC",
            with(weekly, SchedulerPreferenceKeys::mode, QStringLiteral("On-Demand")), utc(2026, 1, 21, 10, 0), true,
            false, utc(2026, 1, 26, 2, 0) },
        { "backup mode absent counts as On-Demand", "UTC", with(weekly, SchedulerPreferenceKeys::mode, QVariant()),
            utc(2026, 1, 21, 10, 0), false, false, utc(2026, 1, 26, 2, 0) },
        { "enabled with frequency none", "UTC", schedule("none", 2, 2, 0), utc(2026, 1, 21, 10, 0), true, false,
            std::nullopt },
        { "disabled", "UTC", with(weekly, AuditReportPreferenceKeys::enabled, false), utc(2026, 1, 21, 10, 0), true,
            false, std::nullopt },
        { "frequency in another letter case", "UTC", schedule("Weekly", 2, 2, 0), utc(2026, 1, 21, 10, 0), true, false,
            std::nullopt },

        // Biweekly: every two weeks from the slot the last run served.
        { "biweekly without a last run acts weekly", "UTC", biweekly, utc(2026, 1, 19, 2, 5), false, true,
            utc(2026, 1, 26, 2, 0) },
        { "biweekly: right after a run the next run is two weeks on", "UTC", lastRun(biweekly, utc(2026, 1, 5, 2, 10)),
            utc(2026, 1, 5, 2, 20), false, false, utc(2026, 1, 19, 2, 0) },
        { "biweekly: the slot one week on is not due", "UTC", lastRun(biweekly, utc(2026, 1, 5, 2, 10)),
            utc(2026, 1, 12, 2, 5), false, false, utc(2026, 1, 19, 2, 0) },
        { "biweekly: the slot two weeks on is due", "UTC", lastRun(biweekly, utc(2026, 1, 5, 2, 10)),
            utc(2026, 1, 19, 2, 0), false, true, utc(2026, 1, 26, 2, 0) },
        { "biweekly: a missed slot is due days later", "UTC", lastRun(biweekly, utc(2026, 1, 5, 2, 10)),
            utc(2026, 1, 21, 10, 0), false, true, utc(2026, 1, 26, 2, 0) },
        { "biweekly: a run on Friday served the Monday before it", "UTC", lastRun(biweekly, utc(2026, 1, 16, 10, 0)),
            utc(2026, 1, 19, 2, 5), false, false, utc(2026, 1, 26, 2, 0) },
        { "biweekly: a last run two weeks or more before the slot", "UTC", lastRun(biweekly, utc(2026, 1, 4, 12, 0)),
            utc(2026, 1, 19, 2, 5), false, true, utc(2026, 1, 26, 2, 0) },

        // Monthly: the first stored weekday of each month.
        { "monthly: the first Monday is due", "UTC", lastRun(monthly, utc(2026, 1, 5, 3, 0)), utc(2026, 2, 2, 2, 5),
            false, true, utc(2026, 3, 2, 2, 0) },
        { "monthly: the second Monday is not", "UTC", lastRun(monthly, utc(2026, 2, 2, 3, 0)), utc(2026, 2, 9, 2, 5),
            false, false, utc(2026, 3, 2, 2, 0) },
        { "monthly: the end of a month waits for the next", "UTC", lastRun(monthly, utc(2026, 1, 5, 3, 0)),
            utc(2026, 1, 30, 12, 0), false, false, utc(2026, 2, 2, 2, 0) },
        { "monthly: a missed slot is due", "UTC", lastRun(monthly, utc(2025, 12, 1, 3, 0)), utc(2026, 1, 14, 9, 0),
            false, true, utc(2026, 2, 2, 2, 0) },
        { "monthly: a missed slot waits on the weekday before its time", "UTC",
            lastRun(monthly, utc(2025, 12, 1, 3, 0)), utc(2026, 1, 12, 1, 0), false, false, utc(2026, 2, 2, 2, 0) },
        { "monthly: catch-up runs the missed slot at once", "UTC", lastRun(monthly, utc(2025, 12, 1, 3, 0)),
            utc(2026, 1, 12, 1, 0), true, true, utc(2026, 2, 2, 2, 0) },
        { "monthly: a month starting on the weekday", "UTC",
            lastRun(schedule("monthly", 5, 2, 0), utc(2025, 12, 4, 3, 0)), utc(2026, 1, 1, 2, 0), false, true,
            utc(2026, 2, 5, 2, 0) },

        // Daylight-saving changes in pinned zones.
        { "Berlin: a slot in the spring gap runs when the gap ends", "Europe/Berlin",
            lastRun(schedule("weekly", 1, 2, 30), utc(2026, 3, 22, 2, 0)), utc(2026, 3, 29, 1, 0), false, true,
            utc(2026, 4, 5, 0, 30) },
        { "Berlin: before the gap the slot is still ahead", "Europe/Berlin",
            lastRun(schedule("weekly", 1, 2, 30), utc(2026, 3, 22, 2, 0)), utc(2026, 3, 29, 0, 59), false, false,
            utc(2026, 3, 29, 1, 0) },
        { "Berlin: a repeated time is its first occurrence", "Europe/Berlin",
            lastRun(schedule("weekly", 1, 2, 30), utc(2026, 10, 18, 2, 0)), utc(2026, 10, 25, 0, 30), false, true,
            utc(2026, 11, 1, 1, 30) },
        { "New York: the spring gap", "America/New_York", schedule("weekly", 1, 2, 30), utc(2026, 3, 7, 12, 0), false,
            true, utc(2026, 3, 8, 7, 0) },
        { "Sydney: monthly slot in the gap of the first Sunday of October", "Australia/Sydney",
            lastRun(schedule("monthly", 1, 2, 30), utc(2026, 9, 5, 17, 0)), utc(2026, 10, 3, 16, 0), false, true,
            utc(2026, 10, 31, 15, 30) },
        { "Sydney: monthly slot repeated on the first Sunday of April", "Australia/Sydney",
            lastRun(schedule("monthly", 1, 2, 30), utc(2026, 3, 1, 0, 0)), utc(2026, 3, 20, 0, 0), false, false,
            utc(2026, 4, 4, 15, 30) },
    };
}

// A stretch of time checked every `stepMinutes`, as the schedule ticks do: every due check starts a run that
// completes `runMinutes` later and is recorded as the last run. Nothing is checked inside `off` intervals (the
// computer is asleep or off).
struct Timeline {
    const char* label;
    const char* zone;
    QVariantMap settings;
    QDateTime start;
    QDateTime end;
    int stepMinutes;
    int runMinutes;
    bool catchUp;
    std::vector<std::pair<QDateTime, QDateTime>> off;
    std::vector<QDateTime> expectedRuns;
};

inline std::vector<Timeline> timelines()
{
    // Each starts served: the slot before the first one shown has already run.
    const QVariantMap weekly = lastRun(schedule("weekly", 2, 2, 0), utc(2025, 12, 29, 2, 10));
    const QVariantMap biweekly = lastRun(schedule("biweekly", 2, 2, 0), utc(2025, 12, 22, 2, 10));
    const QVariantMap monthly = lastRun(schedule("monthly", 2, 2, 0), utc(2025, 12, 1, 2, 10));
    const QDateTime from = utc(2026, 1, 1, 0, 0);
    const QDateTime to = utc(2026, 3, 1, 0, 0);
    const std::pair<QDateTime, QDateTime> asleepOverTheSecondSlot { utc(2026, 1, 10, 0, 0), utc(2026, 1, 21, 10, 0) };
    const std::pair<QDateTime, QDateTime> wakesOnTheWeekday { utc(2026, 1, 10, 0, 0), utc(2026, 1, 19, 1, 0) };
    return {
        { "weekly", "UTC", weekly, from, to, 15, 10, false, {},
            { utc(2026, 1, 5, 2, 0), utc(2026, 1, 12, 2, 0), utc(2026, 1, 19, 2, 0), utc(2026, 1, 26, 2, 0),
                utc(2026, 2, 2, 2, 0), utc(2026, 2, 9, 2, 0), utc(2026, 2, 16, 2, 0), utc(2026, 2, 23, 2, 0) } },
        { "biweekly", "UTC", biweekly, from, to, 15, 10, false, {},
            { utc(2026, 1, 5, 2, 0), utc(2026, 1, 19, 2, 0), utc(2026, 2, 2, 2, 0), utc(2026, 2, 16, 2, 0) } },
        { "biweekly, each run lasting two days", "UTC", biweekly, from, to, 15, 2 * 24 * 60, false, {},
            { utc(2026, 1, 5, 2, 0), utc(2026, 1, 19, 2, 0), utc(2026, 2, 2, 2, 0), utc(2026, 2, 16, 2, 0) } },
        { "monthly", "UTC", monthly, from, utc(2026, 4, 1, 0, 0), 15, 10, false, {},
            { utc(2026, 1, 5, 2, 0), utc(2026, 2, 2, 2, 0), utc(2026, 3, 2, 2, 0) } },
        { "weekly, asleep over a slot", "UTC", weekly, from, to, 15, 10, false, { asleepOverTheSecondSlot },
            { utc(2026, 1, 5, 2, 0), utc(2026, 1, 21, 10, 0), utc(2026, 1, 26, 2, 0), utc(2026, 2, 2, 2, 0),
                utc(2026, 2, 9, 2, 0), utc(2026, 2, 16, 2, 0), utc(2026, 2, 23, 2, 0) } },
        { "biweekly, asleep over a slot", "UTC", biweekly, from, to, 15, 10, false, { asleepOverTheSecondSlot },
            { utc(2026, 1, 5, 2, 0), utc(2026, 1, 21, 10, 0), utc(2026, 2, 2, 2, 0), utc(2026, 2, 16, 2, 0) } },
        { "weekly, waking on the weekday before the slot", "UTC", weekly, from, utc(2026, 1, 20, 0, 0), 15, 10, false,
            { wakesOnTheWeekday }, { utc(2026, 1, 5, 2, 0), utc(2026, 1, 19, 2, 0) } },
        // Catching up runs the missed slot at once; today's own slot is a slot of its own.
        { "weekly, waking on the weekday before the slot, catching up", "UTC", weekly, from, utc(2026, 1, 20, 0, 0), 15,
            10, true, { wakesOnTheWeekday },
            { utc(2026, 1, 5, 2, 0), utc(2026, 1, 19, 1, 0), utc(2026, 1, 19, 2, 0) } },
        { "weekly across the Berlin spring change", "Europe/Berlin",
            lastRun(schedule("weekly", 1, 2, 30), utc(2026, 3, 8, 2, 0)), utc(2026, 3, 10, 0, 0),
            utc(2026, 4, 13, 0, 0), 15, 10, false, {},
            { utc(2026, 3, 15, 1, 30), utc(2026, 3, 22, 1, 30), utc(2026, 3, 29, 1, 0), utc(2026, 4, 5, 0, 30),
                utc(2026, 4, 12, 0, 30) } },
        { "biweekly across the Berlin autumn change", "Europe/Berlin",
            lastRun(schedule("biweekly", 1, 2, 30), utc(2026, 9, 27, 1, 0)), utc(2026, 10, 10, 0, 0),
            utc(2026, 11, 30, 0, 0), 15, 10, false, {},
            { utc(2026, 10, 11, 0, 30), utc(2026, 10, 25, 0, 30), utc(2026, 11, 8, 1, 30), utc(2026, 11, 22, 1, 30) } },
    };
}

} // namespace tarnwick::test::audit_schedule
