#pragma once

#include <QDateTime>
#include <QString>

namespace tarnwick {

// Dates as the status-item menu shows them, in the user's locale and local time zone.
class MenuDateFormat {
public:
    // A medium date (abbreviated month) and a short time, for example "Jan 15, 2026, 12:00 PM".
    static QString mediumDateShortTime(const QDateTime& date);
    // A short date and time, with "Today", "Yesterday" or "Tomorrow" in place of the date when it fits.
    static QString relativeShortDateTime(const QDateTime& date, const QDateTime& now);
};

} // namespace tarnwick
