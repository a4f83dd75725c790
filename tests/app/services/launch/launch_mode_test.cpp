#include "app/services/headless_mode.h"
#include "app/services/launch/headless_exit.h"
#include "app/services/launch/launch_mode.h"
#include "core/platform/shared_defaults.h"

#include "tests/app/services/shared_log.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarnwick;

namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const QString program = QStringLiteral("/usr/bin/tarnwick");

QProcessEnvironment environmentWith(std::optional<QString> headless)
{
    QProcessEnvironment environment;
    if (headless)
        environment.insert(QStringLiteral("TARNWICK_HEADLESS"), *headless);
    return environment;
}

class LaunchModeTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override { LaunchMode::clearLaunchFlags(); }
    void TearDown() override { LaunchMode::clearLaunchFlags(); }

    // A helper-written trio `age` seconds before now (nullopt: no timestamp).
    void writeTrio(const LaunchMode::HandshakeKeys& keys, std::optional<double> age, bool pending = true)
    {
        defaults.setValue(keys.launchingHeadless, true);
        defaults.setValue(keys.coldLaunchPending, pending);
        if (age)
            defaults.setValue(keys.launchingHeadlessAt, double(now.toSecsSinceEpoch()) - *age);
    }
    bool trioCleared(const LaunchMode::HandshakeKeys& keys) const
    {
        return defaults.contains(keys.launchingHeadless) && !defaults.boolValue(keys.launchingHeadless)
            && defaults.value(keys.launchingHeadlessAt) == QVariant(qint64(0))
            && !defaults.boolValue(keys.coldLaunchPending);
    }

    SharedDefaults defaults { env.path(QStringLiteral("container/preferences.json")) };
};

struct DecisionCase {
    const char* name;
    QStringList arguments;
    std::optional<QString> headlessVariable;
    std::optional<double> schedulerAge; // the scheduler trio's age; nullopt: no trio
    bool expectHeadless;
    bool expectBackup;
    std::optional<QString> expectTrigger;
};

TEST_F(LaunchModeTest, DecidesTheModeFromArgumentsEnvironmentAndHandshake)
{
    const QString runBackup = QStringLiteral("--run-backup");
    const QString audit = QStringLiteral("--generate-audit-report");
    const std::vector<DecisionCase> cases = {
        { "plain launch", {}, std::nullopt, std::nullopt, false, false, std::nullopt },
        { "run backup", { runBackup }, std::nullopt, std::nullopt, true, true, runBackup },
        { "audit report", { audit }, std::nullopt, std::nullopt, true, false, audit },
        { "audit with variable", { audit }, QStringLiteral("1"), std::nullopt, true, false, audit },
        { "variable alone is a backup", {}, QStringLiteral("1"), std::nullopt, true, true,
            QStringLiteral("TARNWICK_HEADLESS=1") },
        { "variable 01 does not count", {}, QStringLiteral("01"), std::nullopt, false, false, std::nullopt },
        { "variable true does not count", {}, QStringLiteral("true"), std::nullopt, false, false, std::nullopt },
        { "argument with a value does not count", { runBackup + QStringLiteral("=now") }, std::nullopt, std::nullopt,
            false, false, std::nullopt },
        { "argument prefix does not count", { QStringLiteral("--run-backups") }, std::nullopt, std::nullopt, false,
            false, std::nullopt },
        { "fresh handshake", {}, std::nullopt, 0.0, true, true, QStringLiteral("scheduler.handshake") },
        { "handshake exactly 30 s old", {}, std::nullopt, 30.0, true, true, QStringLiteral("scheduler.handshake") },
        { "handshake 30.01 s old", {}, std::nullopt, 30.01, false, false, std::nullopt },
        { "handshake from the future", {}, std::nullopt, -1.0, false, false, std::nullopt },
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchMode::clearLaunchFlags();
        defaults.apply({}, defaults.keys());
        if (c.schedulerAge)
            writeTrio(LaunchMode::schedulerKeys(), c.schedulerAge);
        const QStringList arguments = QStringList { program } + c.arguments;
        const QProcessEnvironment environment = environmentWith(c.headlessVariable);

        LaunchMode::checkHelperLaunchHandshake(arguments, environment, &defaults, now);

        EXPECT_EQ(LaunchMode::isHeadlessLaunch(arguments, environment), c.expectHeadless);
        EXPECT_EQ(isHeadlessMode.load(), c.expectHeadless);
        EXPECT_EQ(LaunchMode::isHeadlessBackupLaunch(arguments, environment), c.expectBackup);
        EXPECT_EQ(LaunchMode::headlessTriggerDescription(arguments, environment), c.expectTrigger);
        // Accepted or not, the trio never survives the check.
        if (c.schedulerAge) {
            EXPECT_TRUE(trioCleared(LaunchMode::schedulerKeys()));
        }
    }
}

TEST_F(LaunchModeTest, HandshakeNeedsAllThreeKeys)
{
    writeTrio(LaunchMode::schedulerKeys(), 5.0, false);
    LaunchMode::checkHelperLaunchHandshake({ program }, {}, &defaults, now);
    EXPECT_FALSE(isHeadlessMode.load());
    EXPECT_TRUE(trioCleared(LaunchMode::schedulerKeys()));

    writeTrio(LaunchMode::schedulerKeys(), std::nullopt);
    EXPECT_FALSE(LaunchMode::acceptSchedulerHandshake(defaults, now, { program }));
}

TEST_F(LaunchModeTest, BothTriosValidAcceptsOnlyTheSchedulerAndLeavesTheAuditForAfterStartUp)
{
    writeTrio(LaunchMode::schedulerKeys(), 2.0);
    writeTrio(LaunchMode::auditKeys(), 2.0);
    LaunchMode::checkHelperLaunchHandshake({ program }, {}, &defaults, now);

    EXPECT_TRUE(launchedViaSchedulerHandshake.load());
    EXPECT_FALSE(launchedViaAuditHandshake.load());
    EXPECT_TRUE(trioCleared(LaunchMode::schedulerKeys()));
    EXPECT_TRUE(defaults.boolValue(LaunchMode::auditKeys().launchingHeadless));

    LaunchMode::clearConsumedHeadlessLaunchFlags(&defaults);
    EXPECT_TRUE(trioCleared(LaunchMode::auditKeys()));
    EXPECT_TRUE(test::sharedLogContents().contains(
        QStringLiteral("[AppDelegate] Cleared consumed headless handshake flags: auditReports.launchingHeadless")));
    EXPECT_TRUE(test::sharedLogContents().contains(
        QStringLiteral("[AppDelegate] Headless via Helper handshake (trigger=scheduler.handshake, age=2.00s, args=[\"")
        + program + QStringLiteral("\"])")));
}

TEST_F(LaunchModeTest, AcceptedAuditHandshakeIsHeadlessButNoBackup)
{
    writeTrio(LaunchMode::auditKeys(), 10.0);
    LaunchMode::checkHelperLaunchHandshake({ program }, {}, &defaults, now);
    EXPECT_TRUE(isHeadlessMode.load());
    EXPECT_TRUE(launchedViaAuditHandshake.load());
    EXPECT_FALSE(LaunchMode::isHeadlessBackupLaunch({ program }, {}));
    EXPECT_EQ(LaunchMode::headlessTriggerDescription({ program }, {}), QStringLiteral("audit.handshake"));
}

TEST_F(LaunchModeTest, ExplicitRequestClearsPendingTriosOfBothKinds)
{
    writeTrio(LaunchMode::schedulerKeys(), 1.0);
    writeTrio(LaunchMode::auditKeys(), 1.0);
    LaunchMode::checkHelperLaunchHandshake({ program, QStringLiteral("--run-backup") }, {}, &defaults, now);
    EXPECT_TRUE(isHeadlessMode.load());
    EXPECT_FALSE(launchedViaSchedulerHandshake.load());
    EXPECT_TRUE(trioCleared(LaunchMode::schedulerKeys()));
    EXPECT_TRUE(trioCleared(LaunchMode::auditKeys()));
}

TEST_F(LaunchModeTest, WithoutSharedPreferencesOnlyExplicitRequestsCount)
{
    LaunchMode::checkHelperLaunchHandshake({ program }, {}, nullptr, now);
    EXPECT_FALSE(isHeadlessMode.load());
    LaunchMode::checkHelperLaunchHandshake({ program }, environmentWith(QStringLiteral("1")), nullptr, now);
    EXPECT_TRUE(isHeadlessMode.load());
}

TEST_F(LaunchModeTest, InteractiveLaunchClearsOnlyStuckTrios)
{
    struct Case {
        const char* name;
        std::optional<double> age;
        bool cleared;
    };
    for (const Case& c : std::vector<Case> { { "fresh", 10.0, false }, { "exactly 30 s", 30.0, false },
             { "30.01 s", 30.01, true }, { "future", -5.0, true }, { "undated", std::nullopt, true } }) {
        SCOPED_TRACE(c.name);
        defaults.apply({}, defaults.keys());
        writeTrio(LaunchMode::schedulerKeys(), c.age);
        LaunchMode::clearStaleHeadlessLaunchFlags(defaults, now);
        EXPECT_EQ(trioCleared(LaunchMode::schedulerKeys()), c.cleared);
    }
    EXPECT_TRUE(test::sharedLogContents().contains(
        QStringLiteral("[AppDelegate] Cleared stuck headless launch flags: scheduler.launchingHeadless")));
}

TEST_F(LaunchModeTest, LeavingHeadlessClearsTheFlagsButTheArgumentsStillSayHeadless)
{
    const QStringList arguments { program, QStringLiteral("--run-backup") };
    LaunchMode::checkHelperLaunchHandshake(arguments, {}, &defaults, now);
    EXPECT_TRUE(LaunchMode::clearLaunchFlags());
    EXPECT_FALSE(isHeadlessMode.load());
    EXPECT_TRUE(LaunchMode::isHeadlessLaunch(arguments, {}));
    EXPECT_FALSE(LaunchMode::clearLaunchFlags());
}

TEST_F(LaunchModeTest, HeadlessJobEndsTheProcessOnlyWhileStillHeadless)
{
    std::optional<int> endedWith;
    HeadlessExit::setTerminator([&](int code) { endedWith = code; });

    isHeadlessMode = true;
    EXPECT_TRUE(HeadlessExit::jobFinished(QStringLiteral("backup"), 0));
    EXPECT_EQ(endedWith, 0);

    // The user opened the main window meanwhile: the job's end leaves the process running.
    endedWith.reset();
    LaunchMode::clearLaunchFlags();
    EXPECT_FALSE(HeadlessExit::jobFinished(QStringLiteral("backup"), 0));
    EXPECT_FALSE(endedWith.has_value());
    EXPECT_TRUE(test::sharedLogContents().contains(
        QStringLiteral("Headless backup finished; the main window is open, so Tarnwick keeps running")));
    HeadlessExit::setTerminator([](int) {});
}

// A scheduled backup handed to a process whose headless audit is running: the audit's slice ends first (the backup
// paused it), and the process must stay until the backup is done.
TEST_F(LaunchModeTest, AHeadlessProcessEndsWithItsLastJobAndItsFirstFailingStatus)
{
    std::vector<int> ended;
    HeadlessExit::setTerminator([&](int code) { ended.push_back(code); });
    HeadlessExit::resetForTesting();
    isHeadlessMode = true;

    HeadlessExit::jobStarted(QStringLiteral("audit report"));
    HeadlessExit::jobStarted(QStringLiteral("backup"));
    EXPECT_FALSE(HeadlessExit::jobFinished(QStringLiteral("audit report"), 3));
    EXPECT_TRUE(ended.empty());
    EXPECT_TRUE(test::sharedLogContents().contains(
        QStringLiteral("Headless audit report finished; waiting for backup before quitting")));
    EXPECT_TRUE(HeadlessExit::jobFinished(QStringLiteral("backup"), 0));
    EXPECT_EQ(ended, std::vector<int> { 3 });

    // A job that never said it started (a launch refused at once) still ends an idle process.
    HeadlessExit::resetForTesting();
    ended.clear();
    EXPECT_TRUE(HeadlessExit::jobFinished(QStringLiteral("backup"), 0));
    EXPECT_EQ(ended, std::vector<int> { 0 });

    LaunchMode::clearLaunchFlags();
    HeadlessExit::resetForTesting();
    HeadlessExit::setTerminator([](int) {});
}

} // namespace
