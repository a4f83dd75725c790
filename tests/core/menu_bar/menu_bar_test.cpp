#include "core/menu_bar/menu_bar_menu_model_builder.h"
#include "core/menu_bar/menu_bar_ownership.h"
#include "core/menu_bar/menu_date_format.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/no_folders_report.h"
#include "core/reports/restore_access_report_formatting.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using Keys = SchedulerPreferenceKeys;

namespace {

const QDateTime now(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC);

BackupReport report(qint64 uploaded, qint64 unchanged, qint64 failed,
    std::optional<ReportKind> kind = ReportKind::backup, std::optional<QString> notes = std::nullopt,
    QDateTime createdAt = now.addSecs(-3600))
{
    return BackupReport(QUuid::createUuid(), std::move(createdAt), failed == 0, uploaded, unchanged, failed, {}, {},
        std::move(notes), false, kind, std::nullopt, std::nullopt);
}

class MenuBarTest : public tarnwick::test::TempEnvironmentTest {
protected:
    tarnwick::test::FakeClock clock { now };
    SharedDefaults defaults { env.path(QStringLiteral("prefs.json")) };
    QString dateText(const BackupReport& r) const { return MenuDateFormat::relativeShortDateTime(r.createdAt(), now); }
};

} // namespace

TEST_F(MenuBarTest, StatusLineNamesTheModeAsStored)
{
    EXPECT_EQ(MenuBarMenuModelBuilder::build(defaults, {}, MenuBarMenuStyle::interactive).schedulerStatusLine,
        QStringLiteral("Scheduler: Off"));
    defaults.setValue(Keys::mode, QStringLiteral("Weekly"));
    EXPECT_EQ(MenuBarMenuModelBuilder::build(defaults, {}, MenuBarMenuStyle::interactive).schedulerStatusLine,
        QStringLiteral("Scheduler: On (Weekly)"));

    defaults.setValue(Keys::mode, QStringLiteral("weekly"));
    const MenuBarMenuModel unknown = MenuBarMenuModelBuilder::build(defaults, {}, MenuBarMenuStyle::interactive);
    EXPECT_EQ(unknown.schedulerStatusLine, QStringLiteral("Scheduler: On (weekly)"));
    EXPECT_EQ(unknown.nextBackupLine, QStringLiteral("Next backup: \u2014"));
    EXPECT_EQ(unknown.lastBackupLine, QStringLiteral("Last backup: Never"));
    EXPECT_TRUE(MenuBarOwnership::isSchedulerActive(defaults));
}

TEST_F(MenuBarTest, NextBackupLineShowsTheScheduledDate)
{
    defaults.apply({ { Keys::mode, QStringLiteral("Daily") }, { Keys::hour, 18 } });
    EXPECT_EQ(MenuBarMenuModelBuilder::nextBackupLine(defaults),
        QStringLiteral("Next backup: ")
            + MenuDateFormat::mediumDateShortTime(QDateTime(now.date(), QTime(18, 0), Qt::UTC)));
}

TEST_F(MenuBarTest, ReportRowsFollowStyleAndAreCappedAtFive)
{
    QList<BackupReport> seven;
    for (int i = 0; i < 7; ++i)
        seven.append(report(i + 1, 0, 0));

    const MenuBarMenuModel interactive = MenuBarMenuModelBuilder::build(defaults, seven, MenuBarMenuStyle::interactive);
    ASSERT_EQ(interactive.reportRows.size(), 5);
    EXPECT_EQ(interactive.reportRows[0].title, MenuBarMenuModelBuilder::reportRowTitle(seven[0]));
    EXPECT_EQ(interactive.reportRows[4].title, MenuBarMenuModelBuilder::reportRowTitle(seven[4]));
    EXPECT_TRUE(interactive.showsOpenReports);

    const MenuBarMenuModel background = MenuBarMenuModelBuilder::build(defaults, seven, MenuBarMenuStyle::background);
    EXPECT_TRUE(background.reportRows.isEmpty());
    EXPECT_FALSE(background.showsOpenReports);
    EXPECT_FALSE(MenuBarMenuModelBuilder::build(defaults, {}, MenuBarMenuStyle::interactive).showsOpenReports);
}

TEST_F(MenuBarTest, LastBackupIsTheNewestBackupReportNotARestoreExportOrDeletion)
{
    const BackupReport olderBackup = report(1, 0, 0, ReportKind::backup, std::nullopt, now.addDays(-2));
    const BackupReport untypedBackup = report(1, 0, 0, std::nullopt, std::nullopt, now.addDays(-1));
    const BackupReport restored = report(0, 0, 0, ReportKind::restore, std::nullopt, now.addSecs(-60));
    const BackupReport exported = report(0, 0, 0, ReportKind::exportToDrive, std::nullopt, now.addSecs(-120));
    const BackupReport deleted = report(0, 0, 0, ReportKind::deletion, std::nullopt, now.addSecs(-180));
    struct Case {
        const char* label;
        QList<BackupReport> reports;
        // The report the line names; none: "Never".
        std::optional<BackupReport> expected;
    };
    const std::vector<Case> cases {
        { "a backup newest", { olderBackup, restored }, olderBackup },
        { "other kinds newer than the backup", { restored, exported, deleted, olderBackup }, olderBackup },
        { "a report without a kind is a backup", { exported, untypedBackup, olderBackup }, untypedBackup },
        { "only other kinds", { restored, exported, deleted }, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString expected = c.expected
            ? QStringLiteral("Last backup: ") + MenuDateFormat::mediumDateShortTime(c.expected->createdAt())
            : QStringLiteral("Last backup: Never");
        EXPECT_EQ(MenuBarMenuModelBuilder::build(defaults, c.reports, MenuBarMenuStyle::interactive).lastBackupLine,
            expected);
    }
    // The report rows still list every kind, newest first.
    const MenuBarMenuModel model
        = MenuBarMenuModelBuilder::build(defaults, { exported, olderBackup }, MenuBarMenuStyle::interactive);
    EXPECT_EQ(model.reportRows[0].title, dateText(exported) + QStringLiteral(" \u2013 Exported"));
}

// A run that failed files is never the last backup: the line keeps the last good run's time, and a failure line
// names the newer failed run, for the active account only.
TEST_F(MenuBarTest, LastBackupIsTheLastGoodRunOfTheActiveAccountAndAFailureAfterItIsTold)
{
    auto run = [](int daysAgo, qint64 uploaded, qint64 failed, std::optional<QString> vault) {
        BackupReport made = report(uploaded, 0, failed, ReportKind::backup, std::nullopt, now.addDays(-daysAgo));
        made.setVaultUID(std::move(vault));
        return made;
    };
    const QString google = QStringLiteral("google_drive_ada");
    const QString dropbox = QStringLiteral("dropbox_ada");
    const BackupReport good = run(3, 5, 0, google);
    const BackupReport allFailed = run(1, 0, 17, google);
    const BackupReport partial = run(1, 17, 3, google);
    const BackupReport laterGood = run(0, 2, 0, google);
    const BackupReport legacyGood = run(4, 1, 0, std::nullopt);
    BackupReport accessSkipped
        = report(0, 0, 2, ReportKind::backup, QStringLiteral("Scheduled Backup|restore-access:all-skipped"), now);
    accessSkipped.setVaultUID(google);
    BackupReport noFolders = NoFoldersReport::make(now, QStringLiteral("Scheduled Backup"), google);
    struct Case {
        const char* label;
        QString activeVault;
        QList<BackupReport> reports;
        std::optional<QDateTime> lastGood;
        QString failureLine;
    };
    const std::vector<Case> cases {
        { "every file failed", google, { allFailed, good }, good.createdAt(),
            QStringLiteral("Last backup failed \u2014 17 files not backed up") },
        { "some files failed", google, { partial, good }, good.createdAt(),
            QStringLiteral("Last backup partly failed \u2014 3 of 20 files not backed up") },
        { "only a failed run", google, { allFailed }, std::nullopt,
            QStringLiteral("Last backup failed \u2014 17 files not backed up") },
        { "a good run after the failure", google, { laterGood, allFailed, good }, laterGood.createdAt(), {} },
        { "every folder needs its access restored", google, { accessSkipped, good }, good.createdAt(),
            QStringLiteral("Last backup skipped \u2014 restore folder access in Tarnwick") },
        { "no folder chosen for the account", google, { noFolders, good }, good.createdAt(),
            QStringLiteral("Last backup skipped \u2014 no folders are chosen for backup") },
        { "another account's runs", dropbox, { laterGood, allFailed }, std::nullopt, {} },
        { "runs from before accounts were recorded count for every account", dropbox, { legacyGood, allFailed },
            legacyGood.createdAt(), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        defaults.setValue(QStringLiteral("vault.activeVaultUID"), c.activeVault);
        const MenuBarMenuModel model
            = MenuBarMenuModelBuilder::build(defaults, c.reports, MenuBarMenuStyle::interactive);
        EXPECT_EQ(model.lastBackupLine,
            QStringLiteral("Last backup: ")
                + (c.lastGood ? MenuDateFormat::mediumDateShortTime(*c.lastGood) : QStringLiteral("Never")));
        EXPECT_EQ(model.lastBackupFailureLine, c.failureLine);
        EXPECT_EQ(model.lastBackupFailureReportID.isEmpty(), c.failureLine.isEmpty());
    }
}

TEST_F(MenuBarTest, ReportRowTitleTable)
{
    struct Case {
        const char* label;
        BackupReport report;
        QString suffix;
    };
    const std::vector<Case> cases {
        { "uploads only", report(3, 0, 0), QStringLiteral(" \u2013 3 uploaded") },
        { "uploads and unchanged", report(3, 5, 0), QStringLiteral(" \u2013 3 uploaded, 5 unchanged") },
        { "unchanged only", report(0, 12, 0), QStringLiteral(" \u2013 0 uploaded, 12 unchanged") },
        { "failures hide unchanged", report(2, 9, 1), QStringLiteral(" \u2013 2 uploaded, 1 failed") },
        { "nothing at all", report(0, 0, 0), QStringLiteral(" \u2013 Backup") },
        { "no kind", report(4, 0, 0, std::nullopt), QStringLiteral(" \u2013 4 uploaded") },
        { "restore", report(4, 0, 0, ReportKind::restore), QStringLiteral(" \u2013 4 uploaded") },
        { "deletion", report(4, 0, 0, ReportKind::deletion), QStringLiteral(" \u2013 Deleted") },
        { "all folders skipped",
            report(0, 0, 0, ReportKind::backup, QStringLiteral("Scheduled Backup|restore-access:all-skipped")),
            QStringLiteral(" \u2013 Skipped \u2014 restore folder access") },
        { "two folders skipped",
            report(5, 0, 2, ReportKind::backup, QStringLiteral("Manual Backup|restore-access:partial:2")),
            QStringLiteral(" \u2013 2 folders skipped \u2014 restore access") },
        { "export ignores markers",
            report(0, 0, 0, ReportKind::exportToDrive, QStringLiteral("x|restore-access:all-skipped")),
            QStringLiteral(" \u2013 Exported") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MenuBarMenuModelBuilder::reportRowTitle(c.report), dateText(c.report) + c.suffix);
    }
}

TEST_F(MenuBarTest, RelativeDatesNameTodayAndYesterday)
{
    EXPECT_TRUE(MenuDateFormat::relativeShortDateTime(now.addSecs(-60), now).startsWith(QStringLiteral("Today, ")));
    EXPECT_TRUE(MenuDateFormat::relativeShortDateTime(now.addDays(-1), now).startsWith(QStringLiteral("Yesterday, ")));
    EXPECT_FALSE(MenuDateFormat::relativeShortDateTime(now.addDays(-5), now).startsWith(QStringLiteral("Today")));
    EXPECT_FALSE(MenuDateFormat::mediumDateShortTime(now).contains(QStringLiteral("Thursday")));
}

TEST_F(MenuBarTest, OwnershipTable)
{
    struct Case {
        const char* label;
        QVariantMap settings;
        bool helperOwns;
        bool appOwns;
    };
    const std::vector<Case> cases {
        { "nothing set", {}, false, true },
        { "icon missing, daily", { { Keys::mode, QStringLiteral("Daily") } }, true, false },
        { "icon off, daily", { { Keys::mode, QStringLiteral("Daily") }, { Keys::menuBarIconEnabled, false } }, false,
            false },
        { "icon off, on demand", { { Keys::menuBarIconEnabled, false } }, false, false },
        { "icon stored as text", { { Keys::menuBarIconEnabled, QStringLiteral("false") } }, false, true },
        { "unknown mode", { { Keys::mode, QStringLiteral("weekly") } }, true, false },
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SharedDefaults prefs(env.path(QStringLiteral("own-%1.json").arg(++file)));
        prefs.apply(c.settings);
        EXPECT_EQ(MenuBarOwnership::helperOwnsStatusItem(prefs), c.helperOwns);
        EXPECT_EQ(MenuBarOwnership::mainAppOwnsStatusItem(prefs), c.appOwns);
    }
}

TEST_F(MenuBarTest, OwnershipReadsTheAppGroupPreferences)
{
    SharedDefaults* group = SharedDefaults::appGroup();
    ASSERT_NE(group, nullptr);
    group->setValue(Keys::mode, QStringLiteral("Hourly"));
    EXPECT_TRUE(MenuBarOwnership::helperOwnsStatusItem());
    group->setValue(Keys::mode, QStringLiteral("On-Demand"));
    EXPECT_TRUE(MenuBarOwnership::mainAppOwnsStatusItem());
}
