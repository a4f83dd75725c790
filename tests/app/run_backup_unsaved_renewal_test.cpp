// A renewal the keyring could not save is never lost. A running window holds a Box sign-in on the refresh-token road
// of the token-exchange backend (it answers without a session id); the keyring locks, and Box refuses the access token
// the window holds. A backup in the window renews the sign-in: Box spends the refresh token the keyring still holds,
// and the locked keyring refuses the new one. Once the keyring is unlocked, the renewal is saved, so the next
// scheduled run, after the window has closed, backs up without a new sign-in.

#include "private_keyring.h"
#include "run_backup_on_each_provider.h"

#include "tests/support/temp_environment.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using test::CloudProvider;

class RenewalInALockedKeyring : public test::RunBackupOnEachProvider {
protected:
    // A run of a backup forwarded to the window, to its end there. A request that comes while the window still winds
    // its last run down is skipped as busy, and asked again as the helper would; no other skip is expected.
    void backUpInTheWindow(const QString& windowLog, int uploaded, int unchanged)
    {
        const QString finished
            = QStringLiteral("Backup finished: uploaded=%1 unchanged=%2 failed=0").arg(uploaded).arg(unchanged);
        const QString skipped = QStringLiteral("[Scheduler] backup skip reason=");
        const QString busy = QStringLiteral("[Scheduler] backup skip reason=busy");
        const qsizetype finishedBefore = log(windowLog).count(finished);
        for (int attempt = 0; attempt < 60; ++attempt) {
            const qsizetype skippedBefore = log(windowLog).count(skipped);
            const qsizetype busyBefore = log(windowLog).count(busy);
            const auto [status, output] = runBackup(30000);
            ASSERT_EQ(status, 0) << output.toStdString();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const QString text = log(windowLog);
                    return text.count(finished) > finishedBefore || text.count(skipped) > skippedBefore;
                },
                60000))
                << log(windowLog).toStdString();
            if (log(windowLog).count(finished) > finishedBefore)
                return;
            ASSERT_GT(log(windowLog).count(busy), busyBefore) << log(windowLog).toStdString();
            QTest::qWait(1000);
        }
        FAIL() << "The window never ran the backup: " << log(windowLog).toStdString();
    }

    // A scheduled run without a window, to its end: a successful report of these counts.
    void backUpWithoutAWindow(int uploaded, int unchanged)
    {
        const auto [status, output] = runBackup();
        EXPECT_EQ(status, 0) << output.toStdString();
        const QJsonObject report = reports().first().toObject();
        EXPECT_TRUE(report.value(QStringLiteral("success")).toBool())
            << output.toStdString() << log(QStringLiteral("Tarnwick-Headless.log")).toStdString();
        EXPECT_EQ(counts(report), std::make_tuple(uploaded, unchanged, 0)) << output.toStdString();
    }
};

TEST_P(RenewalInALockedKeyring, ARenewalInTheWindowWhileTheKeyringIsLockedSurvivesTheNextScheduledRun)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display (ctest runs this under xvfb-run)";
    cloud->control("PUT", QStringLiteral("/box/backend"), { { QStringLiteral("returnSessionId"), false } });
    const QString folder = folderWith(QStringLiteral("Documents"), { { QStringLiteral("letter.txt"), 120 } });
    backUpWithoutAWindow(1, 0);

    cloud->control("DELETE", QStringLiteral("/counters"));
    QProcess* window = startWindow();
    const QString windowLog = QStringLiteral("Tarnwick.log");
    // The window has restored the sign-in: Box checked the token, then named the account.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cloud->requestCount(QStringLiteral("box.users.me")) >= 2; }, 30000))
        << log(windowLog).toStdString();

    ASSERT_TRUE(test::PrivateKeyring::lock());
    cloud->control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
    test::writeFile(folder + QStringLiteral("/notes.txt"), QByteArray(40, 'n'));
    backUpInTheWindow(windowLog, 1, 1);
    // Unlocked before anything can fail: the tests after this one share the keyring.
    ASSERT_TRUE(test::PrivateKeyring::unlock());
    EXPECT_TRUE(
        log(windowLog).contains(QStringLiteral("Could not save the sign-in to the keyring (the keyring is locked)")))
        << log(windowLog).toStdString();

    test::writeFile(folder + QStringLiteral("/plans.txt"), QByteArray(60, 'p'));
    backUpInTheWindow(windowLog, 1, 2);
    window->terminate();
    ASSERT_TRUE(window->waitForFinished(20000));

    test::writeFile(folder + QStringLiteral("/list.txt"), QByteArray(80, 'l'));
    backUpWithoutAWindow(1, 3);
    const QString logs = allLogs();
    for (const QString& signOut : { QStringLiteral("Cleared invalid token"), QStringLiteral("REAUTHENTICATE"),
             QStringLiteral("could not be restored; backup not run") }) {
        EXPECT_FALSE(logs.contains(signOut)) << signOut.toStdString();
    }

    // The keyring holds the newest tokens: once Box refuses the access token, its refresh token renews the sign-in.
    cloud->control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
    test::writeFile(folder + QStringLiteral("/more.txt"), QByteArray(90, 'm'));
    backUpWithoutAWindow(1, 4);
}

INSTANTIATE_TEST_SUITE_P(RunBackupProgram, RenewalInALockedKeyring, ::testing::Values(test::boxProvider),
    [](const ::testing::TestParamInfo<CloudProvider>& provider) { return std::string(provider.param.name); });

} // namespace
