#include "helper/helper_menu_bar_controller.h"

#include "helper/helper_identifiers.h"
#include "helper/main_app_launcher.h"

#include "core/menu_bar/menu_bar_menu_model_builder.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include "tests/helper/helper_test_support.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using helper::HelperIdentifiers;
using helper::HelperMenuBarController;
using helper::MainAppLauncher;
using Keys = SchedulerPreferenceKeys;

namespace {

const QDateTime now(QDate(2026, 1, 19), QTime(12, 0), QTimeZone::utc());

BackupReport report(int minutesAgo)
{
    return BackupReport(QUuid::createUuid(), now.addSecs(-60 * minutesAgo), true, 1, 2, 0, {}, {}, std::nullopt, false,
        ReportKind::backup, std::nullopt, std::nullopt);
}

// The menu as text: titles, "---" for separators, disabled titles in brackets.
QStringList menuText(const QMenu* menu)
{
    QStringList text;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            text.append(QStringLiteral("---"));
        else if (!action->isEnabled())
            text.append(u'[' + action->text() + u']');
        else
            text.append(action->text());
    }
    return text;
}

class HelperMenuBarControllerTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        test::useOwnMainAppIdentifier();
        test::usePrivateRuntimeFolder(env);
        HelperMenuBarController::setTrayAvailableForTesting(true);
        defaults().apply({ { Keys::mode, Keys::modeDaily }, { Keys::hour, 9 } });
    }
    void TearDown() override { HelperMenuBarController::setTrayAvailableForTesting(std::nullopt); }

    SharedDefaults& defaults() { return *SharedDefaults::appGroup(); }
    void addReports(int count)
    {
        for (int i = 0; i < count; ++i)
            reports.add(report(count - i));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reports.reports().size() == count; }, 5000));
    }
    QStringList headLines() const
    {
        const MenuBarMenuModel model = MenuBarMenuModelBuilder::build(
            *SharedDefaults::appGroup(), reports.reports(), MenuBarMenuStyle::background);
        return { u'[' + model.schedulerStatusLine + u']', u'[' + model.lastBackupLine + u']',
            u'[' + model.nextBackupLine + u']', QStringLiteral("---") };
    }

    test::FakeClock clock { now };
    test::FakeSleeper sleeper { &clock };
    ReportsStore reports { env.path(QStringLiteral("reports.json")) };
    test::StubApplication stub { env.path(QStringLiteral("bin")) };
    MainAppLauncher launcher { stub.path(), [] {
                                  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                                  environment.insert(QStringLiteral("TARNWICK_HEADLESS"), QStringLiteral("1"));
                                  return environment;
                              }() };
    HelperMenuBarController controller { HelperIdentifiers::resolveMainAppBundleIdentifier(),
        HelperIdentifiers::resolveAppGroupIdentifier(), reports, launcher };
};

} // namespace

TEST_F(HelperMenuBarControllerTest, MenuListsReportsOnlyWhileTheApplicationRuns)
{
    addReports(7);
    controller.refreshStatusItem();
    ASSERT_TRUE(controller.hasStatusItem());
    EXPECT_FALSE(controller.statusItem()->icon().isNull());
    EXPECT_EQ(menuText(controller.menu()), headLines() + QStringList { QStringLiteral("Open Tarnwick") });

    const test::RunningApplication running;
    controller.refreshStatusItem();
    QStringList expected = headLines();
    for (int i = 0; i < 5; ++i)
        expected.append(MenuBarMenuModelBuilder::reportRowTitle(reports.reports()[i]));
    expected += { QStringLiteral("Open Reports\u2026"), QStringLiteral("---"), QStringLiteral("Open Tarnwick") };
    EXPECT_EQ(menuText(controller.menu()), expected);
}

TEST_F(HelperMenuBarControllerTest, WithoutReportsARunningApplicationGetsTheShortMenu)
{
    const test::RunningApplication running;
    controller.refreshStatusItem();
    ASSERT_TRUE(controller.hasStatusItem());
    EXPECT_EQ(menuText(controller.menu()), headLines() + QStringList { QStringLiteral("Open Tarnwick") });
}

TEST_F(HelperMenuBarControllerTest, ItemFollowsTheScheduleAndTheIconSettingAcrossProcesses)
{
    controller.registerObservers();
    controller.registerObservers();
    controller.refreshStatusItem();
    ASSERT_TRUE(controller.hasStatusItem());

    defaults().setValue(Keys::mode, QStringLiteral("On-Demand"));
    CrossProcessNotifier::shared().post(HelperIdentifiers::schedulerPrefsChangedDarwinName());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller.hasStatusItem(); }, 5000));

    defaults().apply({ { Keys::mode, Keys::modeWeekly }, { Keys::menuBarIconEnabled, false } });
    CrossProcessNotifier::shared().post(HelperIdentifiers::schedulerPrefsChangedDarwinName());
    QTest::qWait(100);
    EXPECT_FALSE(controller.hasStatusItem());

    defaults().setValue(Keys::menuBarIconEnabled, true);
    CrossProcessNotifier::shared().post(HelperIdentifiers::menuBarIconPreferenceChangedDarwinName());
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.hasStatusItem(); }, 5000));

    // A report saved by either program shows at the next refresh the change notice brings.
    const test::RunningApplication running;
    reports.add(report(1));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return menuText(controller.menu()).contains(QStringLiteral("Open Reports\u2026")); }, 5000));
}

TEST_F(HelperMenuBarControllerTest, OpeningSignalsARunningApplication)
{
    addReports(2);
    const test::RunningApplication running;
    controller.refreshStatusItem();
    test::PostCounter showMain(HelperIdentifiers::showMainWindowDarwinName());
    test::PostCounter showReports(HelperIdentifiers::showReportsTabDarwinName());

    // The first report row.
    controller.menu()->actions()[4]->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return showReports.count() == 1; }, 5000));
    controller.openMainApp();
    EXPECT_TRUE(QTest::qWaitFor([&] { return showMain.count() == 1; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(showReports.count(), 1);
    EXPECT_TRUE(stub.launches().isEmpty());
}

TEST_F(HelperMenuBarControllerTest, OpeningStartsTheApplicationInteractivelyWhenItDoesNotRun)
{
    test::PostCounter showMain(HelperIdentifiers::showMainWindowDarwinName());
    test::PostCounter showReports(HelperIdentifiers::showReportsTabDarwinName());
    controller.openMainApp();
    controller.openReports();
    ASSERT_TRUE(stub.waitForLaunches(2));
    for (const test::StubApplication::Launch& launch : stub.launches()) {
        EXPECT_TRUE(launch.arguments.isEmpty());
        // Even a helper started with the headless variable opens a window.
        EXPECT_FALSE(launch.environment.contains(QStringLiteral("TARNWICK_HEADLESS")));
        EXPECT_EQ(launch.environment.value(QStringLiteral("HOME")), env.home());
    }
    QTest::qWait(50);
    EXPECT_EQ(showMain.count(), 0);
    EXPECT_EQ(showReports.count(), 0);
}

TEST_F(HelperMenuBarControllerTest, AFailedOpenIsLoggedAndTheMenuStaysAsItWas)
{
    const MainAppLauncher missing(
        env.path(QStringLiteral("nowhere/tarnwick")), QProcessEnvironment::systemEnvironment());
    HelperMenuBarController broken(HelperIdentifiers::resolveMainAppBundleIdentifier(),
        HelperIdentifiers::resolveAppGroupIdentifier(), reports, missing);
    broken.refreshStatusItem();
    const QStringList before = menuText(broken.menu());
    test::HelperLogCapture log;
    broken.openMainApp();
    EXPECT_TRUE(log.text().contains(QStringLiteral("] [ERROR] [Helper] Failed to open main app: ")));
    EXPECT_EQ(menuText(broken.menu()), before);
}

TEST_F(HelperMenuBarControllerTest, WithoutATrayTheHelperSaysSoOnce)
{
    HelperMenuBarController::setTrayAvailableForTesting(false);
    test::HelperLogCapture log;
    controller.refreshStatusItem();
    controller.refreshStatusItem();
    EXPECT_FALSE(controller.hasStatusItem());
    EXPECT_EQ(
        log.text().count(QStringLiteral("[Helper] No system tray on this desktop; the status item is not shown")), 1);
}
