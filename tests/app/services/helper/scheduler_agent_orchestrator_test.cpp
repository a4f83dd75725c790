#include "app/services/app_properties.h"
#include "app/services/backup_constants.h"
#include "app/services/helper/default_login_item_manager.h"
#include "app/services/helper/launch_agent_manager.h"
#include "app/services/helper/login_item_managing.h"
#include "app/services/helper/scheduler_agent_orchestrator.h"
#include "app/services/run_environment.h"

#include "core/platform/cross_process_notifier.h"
#include "core/platform/shared_defaults.h"
#include "tests/app/services/helper/slow_helper_program.h"
#include "tests/app/services/shared_log.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class RecordingManager final : public LoginItemManaging {
public:
    RecordingManager(QStringList* calls, bool enabled)
        : m_calls(calls)
        , m_enabled(enabled)
    {
    }
    QCoro::Task<bool> isEnabled() override
    {
        m_calls->append(QStringLiteral("isEnabled"));
        co_return m_enabled;
    }
    QCoro::Task<bool> setEnabled(bool enabled) override
    {
        m_calls->append(enabled ? QStringLiteral("register") : QStringLiteral("unregister"));
        co_return false; // the restart ignores the answers
    }

private:
    QStringList* m_calls;
    bool m_enabled;
};

class OrchestratorTest : public test::TempEnvironmentTest {
protected:
    OrchestratorTest()
    {
        qunsetenv(unitTestMarkerVariable);
        AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::buildVersionKey), QStringLiteral("42"));
        orchestrator.setManagerFactoryForTesting(
            [this] { return std::make_unique<RecordingManager>(&calls, helperEnabled); });
        CrossProcessNotifier::shared().observe(
            BackupConstants::schedulerPrefsChangedDarwin(), &context, [this] { ++posts; });
    }
    ~OrchestratorTest() override
    {
        qputenv(unitTestMarkerVariable, "1");
        AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::buildVersionKey), std::nullopt);
    }

    SharedDefaults& defaults() { return BackupConstants::sharedDefaults(); }
    // Notices sent by this process; other test processes on the same bus post the same name.
    static int notices()
    {
        return test::sharedLogContents().count(u"[Scheduler] notified Helper to re-check schedule");
    }

    SchedulerAgentOrchestrator orchestrator;
    QStringList calls;
    bool helperEnabled = false;
    QObject context;
    int posts = 0;
};

} // namespace

TEST_F(OrchestratorTest, NewBuildWithActiveScheduleRestartsTheHelperOnce)
{
    defaults().setValue(BackupConstants::schedulerModeKey, QStringLiteral("Daily"));
    helperEnabled = true;
    const int noticesBefore = notices();
    test::runTask(orchestrator.refreshHelperAfterAppUpdate());
    EXPECT_EQ(
        calls, (QStringList { QStringLiteral("isEnabled"), QStringLiteral("unregister"), QStringLiteral("register") }));
    EXPECT_EQ(defaults().stringValue(SchedulerAgentOrchestrator::lastRefreshedBuildKey), u"42");
    EXPECT_TRUE(test::sharedLogContents().contains(
        QStringLiteral("[Scheduler] Main app build none → 42; restarting Helper login item")));
    EXPECT_EQ(notices(), noticesBefore + 1);

    calls.clear();
    test::runTask(orchestrator.refreshHelperAfterAppUpdate());
    EXPECT_TRUE(calls.isEmpty()) << "the same build is refreshed only once";
    EXPECT_EQ(notices(), noticesBefore + 1);
}

TEST_F(OrchestratorTest, AfterAnUpdateTheOldHelperHasExitedAndANewOneRuns)
{
    const LoginItemService helper(BackupConstants::helperAppBundleIdentifier(),
        test::installSlowHelper(env.path(QStringLiteral("bin"))), QStringLiteral("Tarnwick Helper"));
    ASSERT_FALSE(helper.executablePath().isEmpty());
    orchestrator.setManagerFactoryForTesting([helper] { return std::make_unique<DefaultLoginItemManager>(helper); });
    defaults().setValue(BackupConstants::schedulerModeKey, QStringLiteral("Daily"));

    // The previous build's helper, registered and running; it takes 300 ms to exit after SIGTERM.
    QProcess old;
    old.start(helper.executablePath());
    ASSERT_TRUE(old.waitForStarted());
    ASSERT_TRUE(test::waitUntilReady(helper.executablePath(), old.processId()));
    helper.registerService();
    ASSERT_EQ(helper.runningInstances(), QList<qint64> { old.processId() });

    test::runTask(orchestrator.refreshHelperAfterAppUpdate());
    const QList<qint64> running = helper.runningInstances();
    QList<qint64> started = running;
    started.removeAll(old.processId());
    test::killAll(started);
    EXPECT_EQ(running, started) << "the old helper has exited before the new one was started";
    EXPECT_EQ(started.size(), 1) << "a new helper runs while autostart says enabled";
    EXPECT_EQ(helper.status(), LoginItemService::Status::enabled);
    ASSERT_TRUE(old.state() == QProcess::NotRunning || old.waitForFinished(5000));
    EXPECT_EQ(old.exitStatus(), QProcess::NormalExit);
}

TEST_F(OrchestratorTest, HelperNotRunningIsOnlyRegistered)
{
    defaults().apply({ { BackupConstants::schedulerModeKey, QStringLiteral("Weekly") },
        { SchedulerAgentOrchestrator::lastRefreshedBuildKey, QStringLiteral("41") } });
    test::runTask(orchestrator.refreshHelperAfterAppUpdate());
    EXPECT_EQ(calls, (QStringList { QStringLiteral("isEnabled"), QStringLiteral("register") }));
    EXPECT_TRUE(test::sharedLogContents().contains(QStringLiteral("[Scheduler] Main app build 41 → 42; restarting")));
}

TEST_F(OrchestratorTest, OnDemandRecordsTheBuildAndLeavesTheHelperAlone)
{
    const int noticesBefore = notices();
    test::runTask(orchestrator.refreshHelperAfterAppUpdate());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(defaults().stringValue(SchedulerAgentOrchestrator::lastRefreshedBuildKey), u"42");
    EXPECT_TRUE(test::sharedLogContents().contains(
        QStringLiteral("[Scheduler] Main app build 42; Helper login item unchanged (On-Demand)")));
    EXPECT_EQ(notices(), noticesBefore);
}

TEST_F(OrchestratorTest, UnitTestsAndPreviewsNeverTouchThePreferences)
{
    defaults().setValue(BackupConstants::schedulerModeKey, QStringLiteral("Daily"));
    for (const char* variable : { unitTestMarkerVariable, "ENABLE_PREVIEWS" }) {
        SCOPED_TRACE(variable);
        test::TempEnvironment marked;
        marked.set(variable, "1");
        test::runTask(orchestrator.refreshHelperAfterAppUpdate());
        EXPECT_TRUE(calls.isEmpty());
        EXPECT_FALSE(defaults().contains(SchedulerAgentOrchestrator::lastRefreshedBuildKey));
    }
}

TEST_F(OrchestratorTest, ScheduleChangeFlushesThenNotifiesTheHelper)
{
    orchestrator.notifyHelperScheduleChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return posts >= 1; }, 5000));
    EXPECT_TRUE(test::sharedLogContents().contains(u"[Scheduler] notified Helper to re-check schedule"));
}

TEST_F(OrchestratorTest, LegacyLaunchAgentIsOnlyEverRemoved)
{
    LaunchAgentManager agents;
    EXPECT_EQ(LaunchAgentManager::label(), u"com.quorvane.Tarnwick.backup");
    const std::optional<QString> location = agents.plistURL();
    ASSERT_TRUE(location);
    EXPECT_TRUE(QFileInfo(QFileInfo(*location).path()).isDir()) << "asking for the location creates its folder";
    EXPECT_EQ(agents.legacyPlistURL(), std::nullopt);
    EXPECT_NO_THROW(agents.removeLegacyLaunchAgent());

    test::writeFile(*location, "<plist/>");
    EXPECT_EQ(agents.legacyPlistURL(), location);
    agents.removeLegacyLaunchAgent();
    EXPECT_FALSE(QFile::exists(*location));
    EXPECT_TRUE(test::sharedLogContents().contains(u"[LaunchAgentManager] Removed legacy Launch Agent plist."));
}
