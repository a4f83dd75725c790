// The arithmetic behind the progress the screen shows: the run's overall fraction and its logged milestones, a
// file's percentage and time estimate, the coalescer's batches and the masking of log texts.

#include "app/backup/backup_log_text.h"
#include "app/backup/run_progress.h"
#include "app/backup/upload_progress_text.h"
#include "app/backup/upload_ui_coalescer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::test {
namespace {

TEST(RunProgress, NineTenthsFollowTheBytesAndOneTenthTheFiles)
{
    struct Case {
        qint64 uploadedBytes, workBytes, finished, workCount;
        double expected;
    };
    const std::vector<Case> cases {
        { 0, 0, 0, 0, 0.0 },
        { 50, 100, 0, 10, 0.45 },
        { 100, 100, 10, 10, 1.0 },
        { 500, 100, 20, 10, 1.0 }, // over-reporting is capped
        { 0, 0, 3, 3, 0.1 }, // only empty files: the bytes never count
        { 100, 200, 5, 10, 0.5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_NEAR(RunProgress::fraction(c.uploadedBytes, c.workBytes, c.finished, c.workCount), c.expected, 1e-9);
    }
}

TEST(RunProgress, MilestonesAreTheQuarterBands)
{
    EXPECT_EQ(RunProgress::milestone(0.249), std::nullopt);
    EXPECT_EQ(RunProgress::milestone(0.25), 25);
    EXPECT_EQ(RunProgress::milestone(0.8), 75);
    EXPECT_EQ(RunProgress::milestone(0.999), 75);
    EXPECT_EQ(RunProgress::milestone(1.0), 100);
    EXPECT_EQ(RunProgress::percentText(0.425), QStringLiteral("42%"));
    EXPECT_EQ(RunProgress::percentText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0%"));
}

TEST(UploadProgressText, ReadsTheWholePercentageOnly)
{
    struct Case {
        QString text;
        std::optional<qint64> expected;
    };
    const std::vector<Case> cases {
        { QStringLiteral("42%"), 42 },
        { QStringLiteral(" 45 %"), 45 },
        { QStringLiteral("\t+7%"), 7 },
        { QStringLiteral("12.5%"), std::nullopt },
        { QStringLiteral("%"), std::nullopt },
        { QStringLiteral("starting"), std::nullopt },
        { QStringLiteral("99999999999999999999%"), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(UploadProgressText::parsedPercent(c.text), c.expected);
    }
}

TEST(UploadProgressText, EstimatesTheTimeLeftFromThePercentageAndTheStart)
{
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        qint64 percent;
        qint64 elapsedMs;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases {
        { 50, 30000, QStringLiteral("ETA 30s") }, { 25, 60000, QStringLiteral("ETA 3m 0s") },
        { 10, 500000, QStringLiteral("ETA 1h 15m") }, { 99, 400, QStringLiteral("ETA 0s") }, { 0, 30000, std::nullopt },
        { 100, 30000, std::nullopt }, { 50, -5000, std::nullopt }, // a start in the future
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(UploadProgressText::etaText(c.percent, now.addMSecs(-c.elapsedMs), now), c.expected);
    }
}

TEST(UploadUICoalescer, KeepsTheLatestValueOfEachKeyUntilDrained)
{
    UploadUICoalescer coalescer;
    coalescer.setStatus(QStringLiteral("starting"), QStringLiteral("/a"));
    coalescer.setStatus(QStringLiteral("42%"), QStringLiteral("/a"));
    coalescer.setProgress(0.42, QStringLiteral("/a"));
    coalescer.setStatus(QStringLiteral("retry 503"), QStringLiteral("/b"));
    const UploadUICoalescer::Batch batch = coalescer.drain();
    EXPECT_EQ(batch.status.value(QStringLiteral("/a")), QStringLiteral("42%"));
    EXPECT_EQ(batch.status.size(), 2);
    EXPECT_EQ(batch.progress.size(), 1);
    EXPECT_TRUE(coalescer.drain().isEmpty());
}

TEST(BackupLogText, MasksTextsLongerThanSixCharacters)
{
    EXPECT_EQ(redactedForLog(QStringLiteral("abcdef")), QStringLiteral("abcdef"));
    EXPECT_EQ(redactedForLog(QStringLiteral("abcdefg")), QStringLiteral("abc\u2026efg"));
    EXPECT_EQ(redactedForLog(QStringLiteral("google_drive_legacy")), QStringLiteral("goo\u2026acy"));
}

} // namespace
} // namespace tarnwick::test
