// The scheduled backup with the real programs over Dropbox and Box: tarnwick --run-backup against the fake cloud,
// with the account signed in as a returning user (its tokens kept in the keyring) and folders selected as the
// application keeps them. Each test runs once per provider; the report and the remote tree are what it checks.

#include "core/platform/shared_defaults.h"
#include "core/reports/no_folders_report.h"
#include "run_backup_on_each_provider.h"
#include "tests/support/remote_tree_listing.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

using namespace tarnwick;

namespace {

using test::boxProvider;
using test::CloudProvider;
using test::dropboxProvider;

class RunBackupOnDropboxAndBox : public test::RunBackupOnEachProvider {
protected:
    // The backup root's tree as lines ("Folder/", "Folder/a.txt 5 x1").
    QStringList remoteListing() const
    {
        const std::optional<QJsonObject> root = backupRoot();
        return root ? test::remoteTreeListing(*root) : QStringList();
    }

    // Removes the whole backup root through the provider's API, as another device or the user would.
    void deleteBackupRoot()
    {
        const QMap<QString, QString> authorization { { QStringLiteral("Authorization"),
            QStringLiteral("Bearer ") + apiToken } };
        test::FakeCloudProcess::Reply deleted;
        if (isDropbox()) {
            QMap<QString, QString> headers = authorization;
            headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
            deleted = cloud->request(QStringLiteral("dropbox-api"), "POST", QStringLiteral("/2/files/delete_v2"),
                R"({"path":"/.tarnwick"})", headers);
        } else {
            const QString rootID = backupRoot().value_or(QJsonObject()).value(QStringLiteral("id")).toString();
            deleted = cloud->request(QStringLiteral("box-api"), "DELETE",
                QStringLiteral("/2.0/folders/") + rootID + QStringLiteral("?recursive=true"), {}, authorization);
        }
        ASSERT_LT(deleted.status, 300) << deleted.body.toStdString();
        ASSERT_FALSE(backupRoot());
    }
};

TEST_P(RunBackupOnDropboxAndBox, EmptyFilesGoUpAndTheNextRunFindsThemUnchanged)
{
    folderWith(QStringLiteral("Project"),
        { { QStringLiteral("__init__.py"), 0 }, { QStringLiteral("pkg/empty.txt"), 0 },
            { QStringLiteral("main.py"), 120 } });

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    ASSERT_EQ(reports().size(), 1);
    const QJsonObject first = reports().first().toObject();
    EXPECT_TRUE(first.value(QStringLiteral("success")).toBool()) << output.toStdString();
    EXPECT_EQ(first.value(QStringLiteral("uploadedFileCount")).toInt(), 3);
    EXPECT_EQ(first.value(QStringLiteral("failedFiles")).toArray(), QJsonArray());
    const QStringList expected { QStringLiteral("Project/"), QStringLiteral("Project/__init__.py 0 x1"),
        QStringLiteral("Project/main.py 120 x1"), QStringLiteral("Project/pkg/"),
        QStringLiteral("Project/pkg/empty.txt 0 x1") };
    EXPECT_EQ(remoteListing(), expected);

    expectNothingSent(3);
    EXPECT_EQ(remoteListing(), expected);
}

TEST_P(RunBackupOnDropboxAndBox, OfTwoNamesThatDifferOnlyInCaseOneGoesUpAndTheReportSaysWhyTheOtherDidNot)
{
    const QString folder
        = folderWith(QStringLiteral("Notes"), { { QStringLiteral("README"), 5 }, { QStringLiteral("readme"), 7 } });
    const QJsonArray expectedFailures { QJsonValue(folder + QStringLiteral("/readme: \"README\" is here too: ")
        + GetParam().displayName + QStringLiteral(" cannot keep two names that differ only in letter case")) };
    const QStringList expectedTree { QStringLiteral("Notes/"), QStringLiteral("Notes/README 5 x1") };

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const int uploadsBefore = uploadRequests();
        const QJsonObject report = runBackupWithFailures();
        EXPECT_EQ(report.value(QStringLiteral("uploadedFileCount")).toInt(), run == 1 ? 1 : 0);
        EXPECT_EQ(report.value(QStringLiteral("failedFiles")).toArray(), expectedFailures);
        // Nothing overwrote README, on the first run or after it.
        EXPECT_EQ(remoteListing(), expectedTree);
        EXPECT_EQ(uploadRequests() - uploadsBefore, run == 1 ? 1 : 0);
    }
}

// After a switch of account the folders chosen for the previous one stay with it: a scheduled run over this account
// sends nothing, and its log and a failed report of this account record that no folder was chosen for it.
TEST_P(RunBackupOnDropboxAndBox, FoldersChosenForAnotherAccountStayThereAndTheRunRecordsThatNothingWasChosen)
{
    const QString folder = folderWith(QStringLiteral("Documents"), { { QStringLiteral("letter.txt"), 120 } });
    SharedDefaults stored = preferences();
    for (const QString& key : stored.keys()) {
        if (!key.startsWith(QStringLiteral("bookmark:")))
            continue;
        stored.setValue(QStringLiteral("bookmark:google_drive_ada:") + folder, stored.data(key));
        stored.remove(key);
    }

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(uploadRequests(), 0);
    ASSERT_EQ(reports().size(), 1);
    const QJsonObject report = reports().first().toObject();
    EXPECT_FALSE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(counts(report), std::make_tuple(0, 0, 0));
    EXPECT_TRUE(NoFoldersReport::isNoFolders(report.value(QStringLiteral("notes")).toString()));
    EXPECT_EQ(report.value(QStringLiteral("vaultUID")).toString(),
        preferences().stringValue(QStringLiteral("vault.activeVaultUID")));
    EXPECT_TRUE(log(QStringLiteral("Tarnwick-Headless.log"))
                    .contains(QStringLiteral("[Scheduler] backup skip reason=noBackups")))
        << output.toStdString();
}

// Dropbox and Box take "photos" for "Photos": the second folder gets a remote folder of its own.
TEST_P(RunBackupOnDropboxAndBox, TwoSelectedFoldersWhoseNamesDifferOnlyInCaseKeepARemoteFolderEach)
{
    folderWith(QStringLiteral("a/Photos"), { { QStringLiteral("cover.jpg"), 100 } });
    folderWith(QStringLiteral("b/photos"), { { QStringLiteral("cover.jpg"), 200 } });

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    const QStringList expected { QStringLiteral("Photos/"), QStringLiteral("Photos/cover.jpg 100 x1"),
        QStringLiteral("photos (2)/"), QStringLiteral("photos (2)/cover.jpg 200 x1") };
    EXPECT_EQ(remoteListing(), expected);
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool()) << output.toStdString();
    EXPECT_EQ(report.value(QStringLiteral("uploadedFileCount")).toInt(), 2);

    expectNothingSent(2);
    EXPECT_EQ(remoteListing(), expected);
}

TEST_P(RunBackupOnDropboxAndBox, ABackupRootDeletedInTheCloudIsBackedUpAgainInFull)
{
    folderWith(QStringLiteral("Documents"),
        { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("taxes/2025.pdf"), 3000 } });
    ASSERT_EQ(runBackup().first, 0);
    const QStringList backedUp { QStringLiteral("Documents/"), QStringLiteral("Documents/letter.txt 120 x1"),
        QStringLiteral("Documents/taxes/"), QStringLiteral("Documents/taxes/2025.pdf 3000 x1") };
    ASSERT_EQ(remoteListing(), backedUp);

    deleteBackupRoot();
    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("All up to date"))) << output.toStdString();
    EXPECT_EQ(remoteListing(), backedUp);
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool()) << output.toStdString();
    EXPECT_EQ(report.value(QStringLiteral("uploadedFileCount")).toInt(), 2);

    expectNothingSent(2);
}

// The fake answers each part of a large file a second late: the upload takes far longer in all than the run's
// no-progress limit (shortened for the test), yet never goes that long without a part done.
TEST_P(RunBackupOnDropboxAndBox, AnUploadLongerThanItsNoProgressLimitGoesUpWhileItsPartsMove)
{
    constexpr qint64 size = 52 * 1024 * 1024;
    // Dropbox sends 4 MiB blocks, four at a time; Box parts of the session's size, five at a time.
    const QJsonObject slowParts = isDropbox()
        ? QJsonObject { { QStringLiteral("method"), QStringLiteral("POST") },
              { QStringLiteral("path"), QStringLiteral("/2/files/upload_session/append_v2") } }
        : QJsonObject { { QStringLiteral("method"), QStringLiteral("PUT") },
              { QStringLiteral("path"), QStringLiteral("/api/2.0/files/upload_sessions/*") } };
    if (!isDropbox()) {
        ASSERT_EQ(
            cloud->control("PUT", QStringLiteral("/box/settings"), { { QStringLiteral("partSize"), 2 * 1024 * 1024 } })
                .status,
            200);
    }
    QJsonObject fault = slowParts;
    fault.insert(QStringLiteral("kind"), QStringLiteral("stall"));
    fault.insert(QStringLiteral("stallMs"), 1000);
    fault.insert(QStringLiteral("count"), -1);
    cloud->addFault(fault);
    setProperty(QStringLiteral("TarnwickUploadTimeoutSeconds"), QStringLiteral("3"));
    folderWith(QStringLiteral("Videos"), { { QStringLiteral("holiday.mov"), size } });

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool()) << output.toStdString();
    EXPECT_EQ(report.value(QStringLiteral("failedFiles")).toArray(), QJsonArray());
    EXPECT_EQ(
        remoteListing(), QStringList({ QStringLiteral("Videos/"), QStringLiteral("Videos/holiday.mov 54525952 x1") }));
    // At least four rounds of parts, each a second late.
    EXPECT_GE(cloud->faultHits(QStringLiteral("stall")), 13);
}

INSTANTIATE_TEST_SUITE_P(RunBackupProgram, RunBackupOnDropboxAndBox, ::testing::Values(dropboxProvider, boxProvider),
    [](const ::testing::TestParamInfo<CloudProvider>& provider) { return std::string(provider.param.name); });

} // namespace
