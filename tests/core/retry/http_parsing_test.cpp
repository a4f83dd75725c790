#include "core/retry/http_parsing.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(HTTPParsing, RangeUpperBoundTable)
{
    struct Case {
        const char* name;
        const char* value;
        std::optional<qint64> expected;
    };
    const std::vector<Case> cases {
        { "Range", "bytes=0-1023", 1023 },
        { "range", "bytes=0-1023", 1023 },
        { "RANGE", "BYTES=0-1023", 1023 },
        { "Range", "bytes=0-524287", 524287 },
        { "Range", "bytes=0-", std::nullopt },
        { "Range", "bytes=-500", std::nullopt },
        { "Range", "0-5-9", std::nullopt },
        { "Range", "bytes=0-x1", std::nullopt },
        { "Range", "bytes=0- 12 ", 12 },
        { "Range", "bytes=0-+12", 12 },
        { "Range", "bytes=0-99999999999999999999", std::nullopt },
        { "Range", "bytes=0-9223372036854775807", 9223372036854775807 },
        { "Range", "bytes=0--5", std::nullopt },
        { "Range", "bytes=9-5", std::nullopt },
        { "Range", "bytes=x-5", std::nullopt },
        { "Range", "bytes=5-9", 9 },
        { "Range", "0-1023", 1023 },
        { "Content-Range", "bytes=0-10", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.value);
        const HTTPHeaders headers { { QString::fromUtf8(c.name), QString::fromUtf8(c.value) } };
        EXPECT_EQ(HTTPParsing::rangeUpperBound(headers), c.expected);
    }
    EXPECT_FALSE(HTTPParsing::rangeUpperBound({}).has_value());
}

TEST(HTTPParsing, NextOffsetIsOnePastARangeFromZeroWithinTheFile)
{
    struct Case {
        const char* value;
        qint64 fileSize;
        std::optional<qint64> offset;
    };
    const std::vector<Case> cases {
        { "bytes=0-0", 10, 1 },
        { "bytes=0-9", 10, 10 }, // the whole file is held
        { "bytes=0-10", 10, std::nullopt }, // one byte more than the file has
        { "bytes=0-999999", 10, std::nullopt },
        { "bytes=0-9223372036854775806", 9223372036854775807, 9223372036854775807 },
        { "bytes=0-9223372036854775807", 9223372036854775807, std::nullopt }, // one past it would overflow
        { "bytes=1-5", 10, std::nullopt }, // not this upload's bytes
        { "bytes=0-0", 0, std::nullopt },
        { "bytes=0-0", -1, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " of " << c.fileSize);
        const std::optional<HTTPParsing::ByteRange> range = HTTPParsing::parseByteRange(QString::fromUtf8(c.value));
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(HTTPParsing::nextOffset(*range, c.fileSize), c.offset);
    }
}

TEST(HTTPParsing, RetryAfterTable)
{
    const QDateTime now(QDate(2026, 1, 15), QTime(12, 0, 0), QTimeZone::utc());
    struct Case {
        const char* value;
        std::optional<double> expected;
    };
    const std::vector<Case> cases {
        { "120", 120 },
        { "  120 \r\n", 120 },
        { "1.5", 1.5 },
        { "-3", -3 }, // negative stays negative
        { "+4", 4 },
        { "1e2", 100 },
        { ".5", 0.5 },
        { "Thu, 15 Jan 2026 12:01:30 GMT", 90 },
        { "Thu, 15 Jan 2026 11:00:00 GMT", 0 }, // in the past
        { "Thu, 15 Jan 2026 12:00:00 GMT", 0 }, // exactly now
        { "Thursday, 15-Jan-26 12:01:30 GMT", std::nullopt }, // obsolete long form
        { "Thu Jan 15 12:01:30 2026", std::nullopt }, // asctime form
        { "Thu, 15 Jan 2026 12:01:30 UTC", std::nullopt },
        { "Thu, 31 Feb 2026 12:01:30 GMT", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "soon", std::nullopt },
        { "12 seconds", std::nullopt },
        { "0x10", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.value << "'");
        const HTTPHeaders headers { { QStringLiteral("Retry-After"), QString::fromUtf8(c.value) } };
        const std::optional<double> result = HTTPParsing::retryAfter(headers, now);
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_DOUBLE_EQ(*result, *c.expected);
        }
    }
}

TEST(HTTPParsing, RetryAfterCountsFractionsOfANowBetweenSeconds)
{
    const QDateTime now(QDate(2026, 1, 15), QTime(12, 0, 0, 250), QTimeZone::utc());
    const HTTPHeaders headers { { QStringLiteral("retry-after"), QStringLiteral("Thu, 15 Jan 2026 12:00:10 GMT") } };
    EXPECT_DOUBLE_EQ(HTTPParsing::retryAfter(headers, now).value(), 9.75);
    EXPECT_FALSE(HTTPParsing::retryAfter({ { QStringLiteral("Range"), QStringLiteral("5") } }, now).has_value());
}
