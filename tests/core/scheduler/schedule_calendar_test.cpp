#include "core/scheduler/schedule_calendar.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick;

TEST(ScheduleCalendar, TheCustomIntervalIsAWholeCountOfAtLeastOneUnit)
{
    struct Case {
        const char* label;
        QString count;
        QString unit;
        std::optional<qint64> seconds;
    };
    const std::vector<Case> cases {
        { "minutes", QStringLiteral("45"), QStringLiteral("minutes"), 2700 },
        { "hours", QStringLiteral("3"), QStringLiteral("hours"), 10800 },
        { "days", QStringLiteral("2"), QStringLiteral("days"), 172800 },
        { "an unknown unit counts minutes", QStringLiteral("2"), QStringLiteral("weeks"), 120 },
        { "no unit counts minutes", QStringLiteral("2"), QString(), 120 },
        { "a leading plus", QStringLiteral("+40"), QStringLiteral("minutes"), 2400 },
        { "one unit", QStringLiteral("1"), QStringLiteral("minutes"), 60 },
        { "zero", QStringLiteral("0"), QStringLiteral("minutes"), std::nullopt },
        { "negative", QStringLiteral("-5"), QStringLiteral("hours"), std::nullopt },
        { "absent", QString(), QStringLiteral("minutes"), std::nullopt },
        { "empty", QStringLiteral(""), QStringLiteral("minutes"), std::nullopt },
        { "letters", QStringLiteral("soon"), QStringLiteral("minutes"), std::nullopt },
        { "a fraction", QStringLiteral("1.5"), QStringLiteral("minutes"), std::nullopt },
        { "spaces", QStringLiteral(" 45 "), QStringLiteral("minutes"), std::nullopt },
        { "exponent", QStringLiteral("1e3"), QStringLiteral("minutes"), std::nullopt },
        { "too long to count", QString::number(std::numeric_limits<qint64>::max() / 10), QStringLiteral("days"),
            std::nullopt },
        { "beyond 64 bits", QStringLiteral("99999999999999999999"), QStringLiteral("minutes"), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ScheduleCalendar::customIntervalSeconds(c.count, c.unit), c.seconds);
    }
}
