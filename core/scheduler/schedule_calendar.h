#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace tarnwick {

// The calendar rules of the backup schedule, shared by the status menus' next-backup date and the scheduler
// helper's due-check so that both place a slot at the same instant.
class ScheduleCalendar {
public:
    ScheduleCalendar() = delete;

    // A wall-clock time on a date in the calendar's zone. Out-of-range hours and minutes roll over into the
    // neighbouring days, and a time that a daylight-saving change skips is read with the offset from before the
    // change (02:30 on a spring-forward night becomes 03:30), as calendar arithmetic does. None when the result
    // names no date.
    static std::optional<QDateTime> wallClock(QDate date, qint64 hour, qint64 minute, const QTimeZone& calendar);

    // The stored weekday numbering: 1 = Sunday … 7 = Saturday.
    static int weekday(QDate date);

    // Seconds per unit of the custom interval: "hours", "days", and minutes for "minutes" and any other text.
    static qint64 customUnitSeconds(const QString& unit);

    // The custom interval in seconds, as both programs read "scheduler.customMinutes" (decimal text: an optional
    // sign, then digits only) in the unit of "scheduler.customUnit". None for a count below 1, text that is no such
    // number ("1.5", " 45", "soon") or an interval too long to count, so that what the application refuses to install
    // the helper never runs either.
    static std::optional<qint64> customIntervalSeconds(const QString& count, const QString& unit);
};

} // namespace tarnwick
