// A scheduled backup handed to a window that is still starting. The fake holds back the Dropbox sign-in's token
// renewal, so the window's start-up has not loaded the folder list when the request comes; the request waits for the
// list, then backs the folder up. It counts as served only once the run starts, and no report says that no folder is
// chosen.

#include "run_backup_on_each_provider.h"

#include "core/reports/no_folders_report.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using test::CloudProvider;

class ScheduledRequestToAStartingWindow : public test::RunBackupOnEachProvider {
protected:
    // The fake refuses the access token the window holds, and holds every renewal back until the fault goes.
    // Answers the fault's id.
    int holdTokenRenewals()
    {
        cloud->control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
        return cloud->addFault(
            { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 120000 },
                { QStringLiteral("count"), -1 }, { QStringLiteral("method"), QStringLiteral("POST") },
                { QStringLiteral("host"), QStringLiteral("dropbox-api") },
                { QStringLiteral("path"), QStringLiteral("/oauth2/token") } });
    }
};

TEST_P(ScheduledRequestToAStartingWindow, WaitsForTheFolderListAndThenBacksTheFolderUp)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display (ctest runs this under xvfb-run)";
    folderWith(QStringLiteral("Documents"), { { QStringLiteral("letter.txt"), 120 } });
    const int renewals = holdTokenRenewals();
    startWindow();
    const QString windowLog = QStringLiteral("Tarnwick.log");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cloud->hitsOfFault(renewals) >= 1; }, 60000))
        << log(windowLog).toStdString();

    const auto [status, output] = runBackup(30000);
    ASSERT_EQ(status, 0) << output.toStdString();
    ASSERT_TRUE(waitForLog(windowLog, QStringLiteral("[Scheduler] dispatch path=backupViewModel")))
        << log(windowLog).toStdString();
    const QDateTime released = QDateTime::currentDateTimeUtc();
    ASSERT_EQ(cloud->control("DELETE", QStringLiteral("/faults/%1").arg(renewals)).status, 200);

    const QString reportsFile = env.container() + QStringLiteral("/reports.json");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(reportsFile) && !reports().isEmpty(); }, 60000))
        << log(windowLog).toStdString();
    const QJsonObject report = reports().first().toObject();
    EXPECT_FALSE(NoFoldersReport::isNoFolders(report.value(QStringLiteral("notes")).toString()));
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool()) << log(windowLog).toStdString();
    EXPECT_EQ(counts(report), std::make_tuple(1, 0, 0));
    EXPECT_FALSE(backedUpFolderID(QStringLiteral("Documents")).isEmpty());
    EXPECT_GT(preferences().date(SchedulerPreferenceKeys::lastRunTimestamp), released);
}

INSTANTIATE_TEST_SUITE_P(RunBackupProgram, ScheduledRequestToAStartingWindow, ::testing::Values(test::dropboxProvider),
    [](const ::testing::TestParamInfo<CloudProvider>& provider) { return std::string(provider.param.name); });

} // namespace
