#pragma once

#include <QDateTime>

#include <optional>

namespace tarnwick {

// Dates in JSON are numbers of seconds (with fraction) since 2001-01-01 00:00:00 UTC.
class ReferenceDate {
public:
    static QDateTime referenceDate();
    static double secondsSinceReferenceDate(const QDateTime& date);
    // Absent when `seconds` is not finite or names a moment outside the years 1 to 9999, which no stored date can
    // hold.
    static std::optional<QDateTime> fromSecondsSinceReferenceDate(double seconds);
    // The earliest date any stored value can hold: 1 January of year 1, 00:00:00 UTC.
    static QDateTime distantPast();
};

} // namespace tarnwick
