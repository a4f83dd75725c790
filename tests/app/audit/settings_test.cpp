#include "app/audit/audit_report_wording.h"
#include "app/audit/settings/audit_report_settings.h"
#include "core/platform/notification_center.h"
#include "core/scheduler/audit_report_preference_keys.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/fake_clock.h"

#include <QTest>
#include <QThread>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using Keys = AuditReportPreferenceKeys;

namespace {

const QDateTime t1(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());

class AuditSettingsTest : public test::AuditTest { };

} // namespace

TEST_F(AuditSettingsTest, NothingStoredReadsAsTheDefaults)
{
    EXPECT_FALSE(AuditReportSettings::isEnabled());
    EXPECT_EQ(AuditReportSettings::frequency(), BackupAuditReportFrequency::none);
    EXPECT_EQ(AuditReportSettings::weekday(), 1);
    EXPECT_EQ(AuditReportSettings::hour(), 2);
    EXPECT_EQ(AuditReportSettings::minute(), 0);
    EXPECT_FALSE(AuditReportSettings::lastRunAt());
    EXPECT_FALSE(AuditReportSettings::lastDeferredReason());
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
    EXPECT_FALSE(AuditReportSettings::generationPhase());
    EXPECT_FALSE(AuditReportSettings::generationRevisionDone());
    EXPECT_FALSE(AuditReportSettings::generationLastProgressAt());
}

TEST_F(AuditSettingsTest, StoredValuesAreReadByTheirRules)
{
    preferences().apply(
        { { Keys::weekday, 0 }, { Keys::hour, QStringLiteral("5") }, { Keys::frequency, QStringLiteral("daily") } });
    EXPECT_EQ(AuditReportSettings::weekday(), 1);
    EXPECT_EQ(AuditReportSettings::hour(), 2);
    EXPECT_EQ(AuditReportSettings::frequency(), BackupAuditReportFrequency::none);
    AuditReportSettings::setHour(5);
    AuditReportSettings::setFrequency(BackupAuditReportFrequency::biweekly);
    EXPECT_EQ(AuditReportSettings::hour(), 5);
    EXPECT_EQ(preferences().stringValue(Keys::frequency), QStringLiteral("biweekly"));
    AuditReportSettings::setGenerationPhase(QStringLiteral("x"));
    AuditReportSettings::setGenerationPhase(std::nullopt);
    EXPECT_FALSE(preferences().contains(Keys::generationPhase));
}

TEST_F(AuditSettingsTest, RevisionProgressMovesTheProgressTimeOnlyWhenTheCountMoves)
{
    test::FakeClock clock(t1.addSecs(600));
    AuditReportSettings::setGenerationPhase(QStringLiteral("Discovering"));
    AuditReportSettings::recordRevisionProgress(3, 10, t1);
    AuditReportSettings::recordRevisionProgress(3, 12, t1.addSecs(60));
    EXPECT_EQ(AuditReportSettings::generationLastProgressAt(), t1);
    EXPECT_EQ(AuditReportSettings::generationRevisionTotal(), 12);
    EXPECT_FALSE(AuditReportSettings::generationPhase());
    AuditReportSettings::clearRevisionProgress();
    AuditReportSettings::recordRevisionProgress(0, 1, std::nullopt);
    EXPECT_EQ(AuditReportSettings::generationLastProgressAt(), clock.now());
}

TEST_F(AuditSettingsTest, ClearingTheGenerationStateKeepsTheReasonAndTheLastRun)
{
    AuditReportSettings::markGenerationInProgress();
    AuditReportSettings::setGenerationPhase(QStringLiteral("x"));
    AuditReportSettings::recordRevisionProgress(1, 2, t1);
    AuditReportSettings::setLastDeferredReason(AuditReportWording::backupDeferralReason());
    AuditReportSettings::setLastRunAt(t1);
    AuditReportSettings::clearGenerationState();
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
    EXPECT_TRUE(preferences().contains(Keys::generationInProgress));
    EXPECT_FALSE(AuditReportSettings::generationPhase());
    EXPECT_FALSE(AuditReportSettings::generationRevisionDone());
    EXPECT_FALSE(AuditReportSettings::generationLastProgressAt());
    EXPECT_EQ(AuditReportSettings::lastDeferredReason(), AuditReportWording::backupDeferralReason());
    EXPECT_EQ(AuditReportSettings::lastRunAt(), t1);
}

TEST_F(AuditSettingsTest, TheGenerationChangeReachesTheMainThreadAfterABackgroundCallerReturned)
{
    QObject context;
    int posts = 0;
    QThread* seenOn = nullptr;
    NotificationCenter::defaultCenter().observe(
        AuditReportSettings::generationChangedNotification, &context, [&](const QVariantMap&) {
            ++posts;
            seenOn = QThread::currentThread();
        });
    bool returned = false;
    std::unique_ptr<QThread> poster(QThread::create([&] {
        AuditReportSettings::postGenerationChanged();
        returned = true;
    }));
    poster->start();
    poster->wait();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(QTest::qWaitFor([&] { return posts == 1; }, 10000));
    EXPECT_EQ(seenOn, QCoreApplication::instance()->thread());
}

TEST(AuditReportWording, FixedTexts)
{
    EXPECT_EQ(
        AuditReportWording::discoveringFilesText(0, 0), QStringLiteral("Discovering files (0 folders, 0 files)…"));
    EXPECT_EQ(AuditReportWording::failureText().size(), 134);
    EXPECT_EQ(AuditReportWording::disclaimerText(QStringLiteral("S"), QStringLiteral("C")),
        QStringLiteral(
            "This report shows the backup content and revisions identified by Tarnwick at that time, based "
            "on available snapshot and mapping data.\n\nBackup audit as of S.\nReport collection completed C."));
}

TEST(AuditReportWording, FetchingVersionsWritesItsCountersAndTheAgeOfAStaleProgress)
{
    const QDateTime now(QDate(2026, 3, 5), QTime(12, 0), QTimeZone::utc());
    struct Case {
        const char* label;
        qint64 done;
        qint64 total;
        std::optional<QDateTime> lastProgressAt;
        QString expected;
    };
    const std::vector<Case> cases {
        { "no progress time", 3, 10, std::nullopt, QStringLiteral("Fetching versions (3/10)…") },
        { "a total of 0 is written as 1", 0, 0, std::nullopt, QStringLiteral("Fetching versions (0/1)…") },
        { "done is not clamped", 12, 10, std::nullopt, QStringLiteral("Fetching versions (12/10)…") },
        { "negative counts keep their sign", -2, -5, std::nullopt, QStringLiteral("Fetching versions (-2/1)…") },
        { "14.9 seconds old", 3, 10, now.addMSecs(-14900), QStringLiteral("Fetching versions (3/10)…") },
        { "15 seconds old", 3, 10, now.addSecs(-15),
            QStringLiteral("Fetching versions (3/10)… Updated 15 seconds ago.") },
        { "two minutes old", 3, 10, now.addSecs(-125),
            QStringLiteral("Fetching versions (3/10)… Updated 2 minutes ago.") },
        { "one hour old", 3, 10, now.addSecs(-3600), QStringLiteral("Fetching versions (3/10)… Updated 1 hour ago.") },
        { "nine days old", 3, 10, now.addDays(-9), QStringLiteral("Fetching versions (3/10)… Updated 1 week ago.") },
        { "in the future", 3, 10, now.addSecs(1), QStringLiteral("Fetching versions (3/10)…") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AuditReportWording::fetchingVersionsText(c.done, c.total, c.lastProgressAt, now), c.expected);
    }
    EXPECT_EQ(AuditReportWording::filesVersionsCountText(1, 1), QStringLiteral("1 Files · 1 Versions"));
    EXPECT_EQ(AuditReportWording::filesVersionsCountText(-3, 12000), QStringLiteral("-3 Files · 12000 Versions"));
}
