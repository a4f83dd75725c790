// tarnwick --run-backup on each provider while the cloud answers without deciding anything: an access token it
// refuses (the refresh token still good), a 429, a 5xx, a dropped connection, a keyring locked over the sign-in. Only
// a definite answer changes what the app keeps: an item is gone on a "not found", a sign-in ends on the refusal of its
// refresh token. Anything else keeps the mapping rows and the sign-in, and the run goes on, or fails to try again.

#include "private_keyring.h"
#include "run_backup_on_each_provider.h"

#include "tests/support/temp_environment.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace tarnwick;

namespace {

using test::CloudProvider;

class RunBackupThroughUndecidedAnswers : public test::RunBackupOnEachProvider {
protected:
    // Runs a backup to its end and expects a successful report of these counts: uploaded, unchanged, failed.
    void expectSuccessfulRun(const std::tuple<int, int, int>& expected, int expectedUploads)
    {
        const int uploadsBefore = uploadRequests();
        const auto [status, output] = runBackup();
        EXPECT_EQ(status, 0) << output.toStdString();
        const QJsonObject report = reports().first().toObject();
        EXPECT_TRUE(report.value(QStringLiteral("success")).toBool())
            << output.toStdString() << log(QStringLiteral("Tarnwick-Headless.log")).toStdString();
        EXPECT_EQ(counts(report), expected) << output.toStdString();
        EXPECT_EQ(uploadRequests() - uploadsBefore, expectedUploads);
    }
};

TEST_P(RunBackupThroughUndecidedAnswers, AnAccessTokenTheServerRefusesIsRenewedAndTheRunGoesOn)
{
    const QString folder = folderWith(QStringLiteral("Documents"), { { QStringLiteral("letter.txt"), 120 } });
    expectSuccessfulRun({ 1, 0, 0 }, 1);

    // Every access token is refused from now on; the refresh tokens stay good.
    cloud->control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
    test::writeFile(folder + QStringLiteral("/notes.txt"), QByteArray(40, 'n'));
    expectSuccessfulRun({ 1, 1, 0 }, 1);
    expectNothingSent(2);
}

TEST_P(RunBackupThroughUndecidedAnswers, OnlyANotFoundMakesTheRootOrABackedUpFolderStale)
{
    const QString folder = folderWith(QStringLiteral("Documents"),
        { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("taxes/2025.pdf"), 3000 } });
    expectSuccessfulRun({ 2, 0, 0 }, 2);
    const QString rootID = backupRoot().value_or(QJsonObject()).value(QStringLiteral("id")).toString();
    const QString folderID = backedUpFolderID(QStringLiteral("Documents"));
    ASSERT_FALSE(rootID.isEmpty());
    ASSERT_FALSE(folderID.isEmpty());

    const QJsonObject dropped { { QStringLiteral("kind"), QStringLiteral("reset") },
        { QStringLiteral("afterResponseBytes"), 0 } };
    const auto status = [](int code) {
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), code } };
    };
    struct Road {
        const char* name;
        bool ofRoot;
        QJsonObject fault;
        // The run's existence checks up to the one of the item: the root's comes first, then the folder's.
        int checks;
        bool changesAFile;
    };
    const std::vector<Road> roads {
        { "the root's check answers 503", true, status(503), 1, false },
        { "the root's check loses its connection", true, dropped, 1, false },
        { "the sweep's check of the folder answers 429", false, status(429), 2, false },
        { "the folder's check answers 500 while a file of it changed", false, status(500), 2, true },
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        if (road.changesAFile)
            test::writeFile(folder + QStringLiteral("/letter.txt"), QByteArray(121, 'l'));
        const int fault = faultOnCheckOf(road.ofRoot ? rootID : folderID, road.fault, isDropbox() ? road.checks : 1);
        expectSuccessfulRun({ road.changesAFile ? 1 : 0, road.changesAFile ? 1 : 2, 0 }, road.changesAFile ? 1 : 0);
        EXPECT_GE(cloud->hitsOfFault(fault), 1);
        EXPECT_EQ(backupRoot().value_or(QJsonObject()).value(QStringLiteral("id")).toString(), rootID);
        EXPECT_EQ(backedUpFolderID(QStringLiteral("Documents")), folderID);
        cloud->control("DELETE", QStringLiteral("/faults"));
    }
    expectNothingSent(2);
}

// The keyring locks (a screen lock, an idle time-out) while the access token the app keeps is refused: the run fails
// with a report that names the locked keyring, and nobody is signed out; unlocked, the next run renews the sign-in.
TEST_P(RunBackupThroughUndecidedAnswers, ALockedKeyringFailsTheRunUntilItIsUnlockedAndSignsNobodyOut)
{
    const QString folder = folderWith(QStringLiteral("Documents"), { { QStringLiteral("letter.txt"), 120 } });
    expectSuccessfulRun({ 1, 0, 0 }, 1);

    cloud->control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
    test::writeFile(folder + QStringLiteral("/notes.txt"), QByteArray(40, 'n'));
    const int uploadsBefore = uploadRequests();
    // The logs of this run alone: the earlier one's restores may find what other tests left in the shared keyring.
    QDir(env.container() + QStringLiteral("/Logs")).removeRecursively();
    ASSERT_TRUE(test::PrivateKeyring::lock());
    const auto [status, output] = runBackup();
    // Unlocked at once: the tests after this one share the keyring.
    ASSERT_TRUE(test::PrivateKeyring::unlock());

    EXPECT_EQ(status, 0) << output.toStdString();
    const QJsonObject report = reports().first().toObject();
    EXPECT_FALSE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("failedFiles")).toArray().first().toString(),
        QStringLiteral("Could not read the ") + GetParam().displayName
            + QStringLiteral(" sign-in from the keyring: the keyring is locked. The next backup tries again."))
        << output.toStdString();
    EXPECT_EQ(uploadRequests(), uploadsBefore);
    const QString logs = allLogs();
    for (const QString& signOut : { QStringLiteral("Cleared invalid token"),
             QStringLiteral("could not be restored; backup not run"), QStringLiteral("Signed out") }) {
        EXPECT_FALSE(logs.contains(signOut)) << signOut.toStdString();
    }

    expectSuccessfulRun({ 1, 1, 0 }, 1);
    expectNothingSent(2);
}

INSTANTIATE_TEST_SUITE_P(RunBackupProgram, RunBackupThroughUndecidedAnswers,
    ::testing::Values(test::googleDriveProvider, test::dropboxProvider, test::boxProvider),
    [](const ::testing::TestParamInfo<CloudProvider>& provider) { return std::string(provider.param.name); });

// The Box sign-in is renewed through the maker's token-exchange backend; a failure of the backend that is not its
// "REAUTHENTICATE" keeps the sign-in.
class BoxSignInThroughUndecidedAnswers : public RunBackupThroughUndecidedAnswers { };

TEST_P(BoxSignInThroughUndecidedAnswers, ABusyTokenServiceNeverSignsTheUserOut)
{
    const QString folder = folderWith(QStringLiteral("Documents"), { { QStringLiteral("letter.txt"), 120 } });
    expectSuccessfulRun({ 1, 0, 0 }, 1);
    const auto fault = [](const char* method, const char* path, int code, int count) {
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("status") },
            { QStringLiteral("method"), QLatin1String(method) }, { QStringLiteral("path"), QLatin1String(path) },
            { QStringLiteral("status"), code }, { QStringLiteral("count"), count } };
    };
    const char* refreshRoute = "/Prod/oauth/box/refresh";
    struct Case {
        const char* name;
        // Box refuses the access token the app keeps.
        bool tokenRefused;
        std::vector<QJsonObject> faults;
    };
    const std::vector<Case> cases {
        { "the refresh answers 503 once", true, { fault("POST", refreshRoute, 503, 1) } },
        { "the token check answers 429 and the refresh 500", false,
            { fault("GET", "/2.0/users/me", 429, 1), fault("POST", refreshRoute, 500, 1) } },
        // At the restore, before the backup, and for the first request Box refuses; the request's retry renews it.
        { "the refresh answers 503 three times", true, { fault("POST", refreshRoute, 503, 3) } },
    };
    int files = 1;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        signIn();
        if (testCase.tokenRefused)
            cloud->control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
        for (const QJsonObject& armed : testCase.faults)
            cloud->addFault(armed);
        ++files;
        test::writeFile(folder + QStringLiteral("/note-%1.txt").arg(files), QByteArray(files, 'n'));
        expectSuccessfulRun({ 1, files - 1, 0 }, 1);
        cloud->control("DELETE", QStringLiteral("/faults"));
    }
}

INSTANTIATE_TEST_SUITE_P(RunBackupProgram, BoxSignInThroughUndecidedAnswers, ::testing::Values(test::boxProvider),
    [](const ::testing::TestParamInfo<CloudProvider>& provider) { return std::string(provider.param.name); });

} // namespace
