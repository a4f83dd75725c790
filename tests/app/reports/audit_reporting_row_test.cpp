// The "Audit Reporting" row and the audit reports badge over a report store in a temporary folder.

#include "reports_test_support.h"

#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/reports/audit_reporting_row_model.h"
#include "app/reports/audit_reports_badge_model.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/audit_report_preference_keys.h"

#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Every date in these tests is an offset from this fixed moment, 1 June 2026 at 12:00 UTC, so the
// expected texts, such as "2026-05-29 12:00:00", never change.
const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

class AuditReportingRowTest : public TempEnvironmentTest {
protected:
    // Retention is counted from this clock, never the wall clock.
    FakeClock clock { now };

    // Waits for the store's pending work before any test saves to it or reads from it.
    AuditReportingRowTest() { store.waitUntilIdle(); }

    // The model's services record each started job label and count each cancel in fields of the
    // fixture, report staleSince as the time a paused job began, and fix now and the date format.
    // The lambdas capture this, so the model must not outlive the fixture.
    AuditReportingRowModel::Services services()
    {
        AuditReportingRowModel::Services made;
        made.store = &store;
        made.startJob = [this](const QString& label) { started.append(label); };
        made.cancelJob = [this] { ++cancels; };
        made.stalePausedJobSince = [this] { return staleSince; };
        made.now = [] { return now; };
        made.dateFormat = [] { return QStringLiteral("YMD"); };
        return made;
    }

    // Waits for the store's writes to finish, then runs the event loop for 20 ms so that queued
    // change notifications reach the models before the test asserts.
    void publishNow()
    {
        store.waitUntilIdle();
        QTest::qWait(20);
    }

    BackupAuditReportStore store { env.path(QStringLiteral("store")) };
    QStringList started;
    int cancels = 0;
    // An empty value stands for no paused job, and the "no such job" case expects no warning for
    // it.
    std::optional<QDateTime> staleSince;
};

TEST_F(AuditReportingRowTest, LastGeneratedIsTheNewestReportThatDidNotFail)
{
    AuditReportingRowModel row(services());
    EXPECT_TRUE(row.lastGeneratedText().isEmpty());
    store.save(auditReport(QStringLiteral("old"), now.addDays(-3)));
    // A report saved only one day ago still does not count, because its status is failed; the text
    // therefore shows the old report, from 3 days before 1 June: 29 May at 12:00.
    store.save(auditReport(QStringLiteral("new"), now.addDays(-1), 0, BackupAuditReportStatus::failed));
    publishNow();
    EXPECT_EQ(row.lastGeneratedText(), QStringLiteral("2026-05-29 12:00:00"));
    // In the format the settings window is editing, before it is saved.
    row.setDateFormatKey(QStringLiteral("DMY"));
    EXPECT_EQ(row.lastGeneratedText(), QStringLiteral("29-05-2026 12:00:00"));
}

TEST_F(AuditReportingRowTest, AJobPausedForLongNamesAtLeastThirtyDays)
{
    struct Case {
        const char* label;
        std::optional<QDateTime> since;
        QString days;
    };
    // The day count is whole days rounded down: 31 days less one minute reads "30", and 30 days
    // plus one minute also reads "30".
    const std::vector<Case> cases {
        { "no such job", std::nullopt, QString() },
        { "just over 30 days", now.addDays(-30).addSecs(-60), QStringLiteral("30") },
        { "31 days", now.addDays(-31), QStringLiteral("31") },
        { "31 days less a minute counts 30", now.addDays(-31).addSecs(60), QStringLiteral("30") },
        { "45 days", now.addDays(-45), QStringLiteral("45") },
    };
    AuditReportingRowModel row(services());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The row reads the paused-since time through the services lambda each time, so changing
        // the field is enough and no new model is needed.
        staleSince = c.since;
        const QString expected = c.days.isEmpty()
            ? QString()
            : QStringLiteral("An audit report has been paused for more than ") + c.days
                + QStringLiteral(
                    " days. Open Audit or select \"Generate Report Now\" in Settings to resume or cancel it.");
        EXPECT_EQ(row.staleJobWarningText(), expected);
    }
}

TEST_F(AuditReportingRowTest, TheStatusLineIsTheProgressElseTheDeferral)
{
    AuditReportingRowModel row(services());
    EXPECT_TRUE(row.statusText().isEmpty());
    AuditReportSettings::setLastDeferredReason(QStringLiteral("Deferred — will resume after backup completes"));
    // The row picks up the deferral reason once the change has been posted, with no call to
    // refresh().
    AuditReportSettings::postGenerationChanged();
    EXPECT_EQ(row.statusText(), QStringLiteral("Deferred — will resume after backup completes"));
    EXPECT_TRUE(row.statusIsDeferral());

    AuditReportSettings::markGenerationInProgress();
    row.refresh();
    EXPECT_TRUE(row.generationInProgress());
    // Being in progress alone does not replace the deferral; only a phase text does.
    EXPECT_TRUE(row.statusIsDeferral()) << "running without a progress text still shows the deferral";

    AuditReportSettings::setGenerationPhase(QStringLiteral("Discovering files (0 folders, 0 files)…"));
    row.refresh();
    EXPECT_EQ(row.statusText(), QStringLiteral("Discovering files (0 folders, 0 files)…"));
    EXPECT_FALSE(row.statusIsDeferral());

    // With both revision counters stored, the progress is the count of versions fetched, as the audit tab shows it.
    AuditReportSettings::defaults().apply({ { AuditReportPreferenceKeys::generationRevisionDone, 3 },
        { AuditReportPreferenceKeys::generationRevisionTotal, 8 },
        { AuditReportPreferenceKeys::generationLastProgressAt, now.addSecs(-5) } });
    row.refresh();
    // Once the revision counters are stored, they replace the phase text: 3 done out of 8 total
    // gives "Fetching versions (3/8)…".
    EXPECT_EQ(row.statusText(), QStringLiteral("Fetching versions (3/8)…"));
    EXPECT_FALSE(row.statusIsDeferral());
}

TEST_F(AuditReportingRowTest, TheSwitchIsStoredAndAnnouncedAndGenerateUsesTheFrequencyLabel)
{
    int announced = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(
        AuditReportSettings::settingsChangedNotification, &context, [&](const QVariantMap&) { ++announced; });
    AuditReportingRowModel row(services());
    EXPECT_FALSE(row.enabled());
    // One call both stores the switch and posts exactly one settings-changed notification.
    row.setEnabled(true);
    EXPECT_TRUE(AuditReportSettings::isEnabled());
    EXPECT_EQ(announced, 1);

    AuditReportSettings::setFrequency(BackupAuditReportFrequency::biweekly);
    row.generateReportNow();
    row.cancel();
    // The started job is labelled with the stored frequency, so biweekly gives "Every 2 weeks";
    // the single cancel reaches cancelJob exactly once.
    EXPECT_EQ(started, QStringList { QStringLiteral("Every 2 weeks") });
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(
        AuditReportingRowModel::description().contains(QStringLiteral("\n\nBackups will pause any active audit")));
}

TEST_F(AuditReportingRowTest, TheBadgeCountsUnviewedReportsUpToNine)
{
    struct Case {
        int count;
        bool visible;
        QString text;
    };
    // A count of 0 hides the badge, counts from 1 to 9 are shown as they are, and higher counts
    // show "9+". The accessibility label always gives the full count, such as "250 unread audit
    // reports".
    const std::vector<Case> cases { { 0, false, QStringLiteral("0") }, { 1, true, QStringLiteral("1") },
        { 9, true, QStringLiteral("9") }, { 10, true, QStringLiteral("9+") }, { 250, true, QStringLiteral("9+") } };
    // With no store to follow, the count comes only from setCount.
    AuditReportsBadgeModel badge(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        badge.setCount(c.count);
        EXPECT_EQ(badge.isVisible(), c.visible);
        EXPECT_EQ(badge.text(), c.text);
        EXPECT_EQ(badge.accessibilityLabel(), QString::number(c.count) + QStringLiteral(" unread audit reports"));
    }

    AuditReportsBadgeModel followed(&store, nullptr);
    store.save(auditReport(QStringLiteral("a"), now));
    store.save(auditReport(QStringLiteral("b"), now.addDays(-1), 2, BackupAuditReportStatus::completed, true));
    publishNow();
    // Only one of the two saved reports counts as unread; once "a" has been marked viewed and the
    // change published, the count drops and the badge is hidden.
    EXPECT_EQ(followed.count(), 1);
    store.markViewed(QStringLiteral("a"));
    publishNow();
    EXPECT_FALSE(followed.isVisible());
}

} // namespace
} // namespace tarnwick::test
