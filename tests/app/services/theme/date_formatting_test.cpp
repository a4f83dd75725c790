#include "app/services/backup_constants.h"
#include "app/services/theme/date_formatting.h"

#include "core/platform/shared_defaults.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(DateFormatting, FlexibleParserAcceptsInternetDateTimesOnly)
{
    const QDateTime tenTwenty(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    const std::vector<Case> cases {
        { "2024-03-05T10:20:30Z", tenTwenty },
        { "2024-03-05T10:20:30.123Z", tenTwenty.addMSecs(123) },
        { "2024-03-05T11:20:30+0100", tenTwenty },
        { "2024-03-05T11:20:30+01:00", tenTwenty },
        { "2024-03-05T08:20:30.5-02:00", tenTwenty.addMSecs(500) },
        { "  \n2024-03-05T10:20:30Z\t ", tenTwenty },
        { "2024-03-05 10:20:30", std::nullopt },
        { "2024-03-05T10:20:30", std::nullopt },
        { "2024-02-30T10:20:30Z", std::nullopt },
        { "   ", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseFlexibleDate(QString::fromLatin1(c.text)), c.expected);
    }
}

TEST(DateFormatting, StylesChooseTheOrderAndUnknownStylesFallBackToYearFirst)
{
    // Tests run with TZ=UTC, so local time is UTC here.
    const QDateTime date(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
    struct Case {
        const char* style;
        const char* expected;
    };
    for (const Case& c : std::vector<Case> {
             { "DMY", "05-03-2024 10:20:30" },
             { "MDY", "03-05-2024 10:20:30" },
             { "YMD", "2024-03-05 10:20:30" },
             { "dmy", "2024-03-05 10:20:30" },
             { "", "2024-03-05 10:20:30" },
         }) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(makeDateFormatter(QString::fromLatin1(c.style)).format(date), QString::fromLatin1(c.expected));
    }
}

TEST(DateFormatting, StoredTextsAreReformattedOrReturnedTrimmed)
{
    test::TempEnvironment env;
    EXPECT_EQ(dateFormatPreference(), u"YMD");
    EXPECT_EQ(
        formatDateString(QStringLiteral(" 2024-03-05T10:20:30Z\n"), QStringLiteral("DMY")), u"05-03-2024 10:20:30");
    EXPECT_EQ(formatDateString(QStringLiteral(" 2024-03-05 10:20:30 ")), u"2024-03-05 10:20:30");

    BackupConstants::sharedDefaults().setValue(dateFormatKey, QStringLiteral("MDY"));
    EXPECT_EQ(dateFormatPreference(), u"MDY");
    EXPECT_EQ(formatDateString(QStringLiteral("2024-03-05T10:20:30Z")), u"03-05-2024 10:20:30");
}
