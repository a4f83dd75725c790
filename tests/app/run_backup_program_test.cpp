// The scheduled backup with the real programs: tarnwick --run-backup against the fake cloud, with a Google account
// signed in as a returning user (kept in the keyring) and folders selected as the application keeps them. Runs in a
// private keyring and session bus (ctest's app.RunBackup), each test in a container and runtime folder of its own;
// without a keyring the tests are skipped. The headless audit report runs on the same footing, also beside the
// scheduler helper and a backup, and so does the window of a returning user, on the virtual display ctest gives the
// run; an audit left in progress goes on after a wake from sleep.

#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/records/backup_audit_job_state.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/services/keychain/libsecret_keychain_store.h"
#include "core/platform/container_paths.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/file_lock.h"
#include "core/platform/owned_temporary_files.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/audit_job_folder.h"

#include "run_backup_on_google_drive.h"

#include "tests/support/child_process.h"
#include "tests/support/when_fault_fires.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <unistd.h>

using namespace tarnwick;
using test::RemoteFile;
using test::RunBackupProgram;

namespace {

// A new file from a mkstemp or mkdtemp `pattern`.
QString createdFrom(const QString& pattern, bool folder)
{
    QByteArray name = QFile::encodeName(pattern);
    if (folder)
        return ::mkdtemp(name.data()) ? QFile::decodeName(name) : QString();
    const int descriptor = ::mkstemp(name.data());
    if (descriptor >= 0)
        ::close(descriptor);
    return descriptor >= 0 ? QFile::decodeName(name) : QString();
}

// A program that dies mid-restore and mid-upload (args: the restore's folder): a staging file there and an encrypted
// copy in the private temporary folder are left, named for it.
TARNWICK_CHILD_PROCESS(leaveTemporaryFilesAndDie)
{
    createdFrom(OwnedTemporaryFiles::stagingPattern(args.at(0)), false);
    test::writeFile(createdFrom(OwnedTemporaryFiles::copyFolderPattern(), true) + QStringLiteral("/a.bin.enc"), "x");
    std::_Exit(0);
}

TEST_F(RunBackupProgram, TwoFoldersGoUpAndTheReportCountsWhatTheCloudReceived)
{
    folderWith(QStringLiteral("Documents"),
        { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("taxes/2025.pdf"), 300000 },
            { QStringLiteral("taxes/receipts/a.png"), 5000 } });
    folderWith(
        QStringLiteral("Music"), { { QStringLiteral("song.ogg"), 900000 }, { QStringLiteral("lyrics.txt"), 40 } });

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    const QList<RemoteFile> files = remoteFiles();
    EXPECT_EQ(files.size(), 5);
    QStringList paths;
    for (const RemoteFile& file : files)
        paths << file.path;
    EXPECT_TRUE(paths.contains(QStringLiteral("TarnwickBackup/Documents/taxes/receipts/a.png")))
        << paths.join(u' ').toStdString();
    EXPECT_TRUE(paths.contains(QStringLiteral("TarnwickBackup/Music/song.ogg"))) << paths.join(u' ').toStdString();

    ASSERT_EQ(reports().size(), 1);
    const QJsonObject first = reports().first().toObject();
    EXPECT_TRUE(first.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(first.value(QStringLiteral("uploadedFileCount")).toInt(), files.size());
    EXPECT_EQ(first.value(QStringLiteral("failedFileCount")).toInt(), 0);
    EXPECT_EQ(first.value(QStringLiteral("includedFolders")).toArray().size(), 2);

    // The next run finds everything unchanged and sends no file again.
    const int uploadsBefore = uploadRequests();
    const auto [again, againOutput] = runBackup();
    EXPECT_EQ(again, 0) << againOutput.toStdString();
    EXPECT_TRUE(againOutput.contains(QStringLiteral("All up to date"))) << againOutput.toStdString();
    EXPECT_EQ(remoteFiles().size(), 5);
    EXPECT_EQ(uploadRequests(), uploadsBefore);
    const QJsonObject second = reports().first().toObject();
    EXPECT_EQ(second.value(QStringLiteral("uploadedFileCount")).toInt(), 0);
    EXPECT_EQ(second.value(QStringLiteral("unchangedFileCount")).toInt(), 5);
}

TEST_F(RunBackupProgram, TwoSelectedFoldersOfOneNameKeepARemoteFolderEach)
{
    folderWith(QStringLiteral("a/Photos"), { { QStringLiteral("cover.jpg"), 100 } });
    folderWith(QStringLiteral("b/Photos"), { { QStringLiteral("cover.jpg"), 200 } });

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    // The folders are taken in path order: a's keeps the plain name, b's gets the next free one.
    EXPECT_EQ(remoteListing(), "TarnwickBackup/Photos (2)/cover.jpg 200\nTarnwickBackup/Photos/cover.jpg 100");
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(counts(report), std::make_tuple(2, 0, 0));

    expectNothingSent(2);
    EXPECT_EQ(remoteFiles().size(), 2);
}

TEST_F(RunBackupProgram, AFileDatedTheEpochGoesUpOnceAndThenCountsAsUnchanged)
{
    const QString folder = folderWith(
        QStringLiteral("Old"), { { QStringLiteral("epoch.txt"), 10 }, { QStringLiteral("recent.txt"), 20 } });
    test::setModificationTime(folder + QStringLiteral("/epoch.txt"), 0);

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(remoteListing(), "TarnwickBackup/Old/epoch.txt 10\nTarnwickBackup/Old/recent.txt 20");
    EXPECT_EQ(counts(reports().first().toObject()), std::make_tuple(2, 0, 0));

    expectNothingSent(2);
}

TEST_F(RunBackupProgram, AFileSavedOverWhileItsUploadStartsGoesUpAgainNextRun)
{
    const QString folder = folderWith(QStringLiteral("Notes"), { { QStringLiteral("notes.txt"), 10 } });
    const QString path = folder + QStringLiteral("/notes.txt");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    test::writeFile(path, "first version");
    test::setModificationTime(path, now - 7200);
    ASSERT_EQ(runBackup().first, 0);
    ASSERT_EQ(remoteFiles().size(), 1);
    const QString fileID = remoteFiles().first().id;

    test::writeFile(path, "second version");
    test::setModificationTime(path, now - 3600);
    // Replacing the Drive file starts by asking it for its encryption state; the editor saves while that waits.
    const int stall = cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") },
        { QStringLiteral("stallMs"), 3000 }, { QStringLiteral("method"), QStringLiteral("GET") },
        { QStringLiteral("path"), QString(QStringLiteral("/drive/v3/files/") + fileID) } });
    {
        test::WhenFaultFires save(
            *cloud, stall, 1, [&path] { test::saveLikeAnEditor(path, "third and final version"); });
        const auto [status, output] = runBackup();
        EXPECT_EQ(status, 0) << output.toStdString();
        EXPECT_TRUE(save.fired());
    }
    // The version that was read went up, and is not taken for the one on disk now.
    EXPECT_EQ(remoteContent(QStringLiteral("TarnwickBackup/Notes/notes.txt")).toStdString(), "second version");
    EXPECT_EQ(counts(reports().first().toObject()), std::make_tuple(1, 0, 0));

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(counts(reports().first().toObject()), std::make_tuple(1, 0, 0));
    EXPECT_EQ(remoteContent(QStringLiteral("TarnwickBackup/Notes/notes.txt")).toStdString(), "third and final version");

    expectNothingSent(1);
    EXPECT_EQ(remoteFiles().size(), 1);
}

TEST_F(RunBackupProgram, ABackupRootDeletedInTheCloudIsBackedUpAgainInFull)
{
    folderWith(QStringLiteral("Documents"),
        { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("taxes/2025.pdf"), 3000 } });
    ASSERT_EQ(runBackup().first, 0);
    const std::string backedUp
        = "TarnwickBackup/Documents/letter.txt 120\nTarnwickBackup/Documents/taxes/2025.pdf 3000";
    ASSERT_EQ(remoteListing(), backedUp);

    // Another device or the user removes the whole backup in the cloud.
    const QString rootID = backupRoots().first().toObject().value(QStringLiteral("id")).toString();
    const QString token = cloud->issueToken(account, { test::FakeCloudProcess::driveAppDataScope });
    const test::FakeCloudProcess::Reply deleted
        = cloud->request(QStringLiteral("googleapis"), "DELETE", QStringLiteral("/drive/v3/files/") + rootID, {},
            { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token } });
    ASSERT_EQ(deleted.status, 204) << deleted.body.toStdString();
    ASSERT_TRUE(remoteFiles().isEmpty());

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("All up to date"))) << output.toStdString();
    EXPECT_EQ(remoteListing(), backedUp);
    EXPECT_EQ(backupRoots().size(), 1);
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(counts(report), std::make_tuple(2, 0, 0));

    expectNothingSent(2);
}

TEST_F(RunBackupProgram, ABusyParentsCheckAfterALostMappingDatabaseFailsTheFilesAndMakesNoSecondCopy)
{
    const QString folder = folderWith(QStringLiteral("Documents"),
        { { QStringLiteral("a.txt"), 100 }, { QStringLiteral("b.txt"), 200 }, { QStringLiteral("c.txt"), 300 } });
    ASSERT_EQ(runBackup().first, 0);
    const QList<RemoteFile> backedUp = remoteFiles();
    ASSERT_EQ(backedUp.size(), 3);
    // "path id" of each file, sorted, one a line.
    const auto idsOf = [](const QList<RemoteFile>& files) {
        QStringList ids;
        for (const RemoteFile& file : files)
            ids << file.path + u' ' + file.id;
        ids.sort();
        return ids.join(u'\n').toStdString();
    };
    const auto revisionsOf = [this](const RemoteFile& file) {
        return cloud->control("GET", QStringLiteral("/drive/accounts/") + account + QStringLiteral("/files/") + file.id)
            .json()
            .value(QStringLiteral("revisions"))
            .toArray()
            .size();
    };

    // The mapping database is lost: each file is found again by its name, then its parents are checked, and Drive
    // is too busy to answer that check.
    ASSERT_TRUE(QDir(env.container() + QStringLiteral("/Database")).removeRecursively());
    preferences().apply(
        { { QStringLiteral("app.maxUploadRetries"), 1 }, { QStringLiteral("app.uploadBaseRetryDelay"), 0.1 } });
    const int fault = cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("status") },
        { QStringLiteral("status"), 503 }, { QStringLiteral("method"), QStringLiteral("GET") },
        { QStringLiteral("path"), QStringLiteral("/drive/v3/files/*") },
        { QStringLiteral("query"), QJsonObject { { QStringLiteral("fields"), QStringLiteral("parents") } } },
        { QStringLiteral("count"), -1 } });
    const int uploadsBefore = uploadRequests();

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_GE(cloud->hitsOfFault(fault), 3);
    EXPECT_EQ(idsOf(remoteFiles()), idsOf(backedUp)) << "exactly one copy of each file";
    EXPECT_EQ(uploadRequests(), uploadsBefore) << "nothing is sent over a check that got no answer";
    const QJsonObject failedRun = reports().first().toObject();
    EXPECT_FALSE(failedRun.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(counts(failedRun), std::make_tuple(0, 0, 3)) << output.toStdString();
    const QStringList failed = failedRun.value(QStringLiteral("failedFiles")).toVariant().toStringList();
    ASSERT_EQ(failed.size(), 3);
    for (const QString& reason : failed) {
        EXPECT_TRUE(reason.startsWith(folder + u'/')) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("HTTP 503"))) << reason.toStdString();
    }

    // Drive answers again: each file goes up as a new revision of its one copy.
    cloud->control("DELETE", QStringLiteral("/faults"));
    const auto [retried, retriedOutput] = runBackup();
    EXPECT_EQ(retried, 0) << retriedOutput.toStdString();
    EXPECT_EQ(counts(reports().first().toObject()), std::make_tuple(3, 0, 0)) << retriedOutput.toStdString();
    EXPECT_EQ(idsOf(remoteFiles()), idsOf(backedUp));
    for (const RemoteFile& file : backedUp) {
        SCOPED_TRACE(file.path.toStdString());
        EXPECT_EQ(revisionsOf(file), 2);
    }
    expectNothingSent(3);
}

TEST_F(RunBackupProgram, ASelectedFolderThatIsGoneIsNamedInTheReport)
{
    folderWith(QStringLiteral("Kept"), { { QStringLiteral("a.txt"), 10 } });
    const QString gone = folderWith(QStringLiteral("Gone"), { { QStringLiteral("b.txt"), 10 } });
    ASSERT_TRUE(QDir(gone).removeRecursively());

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(remoteListing(), "TarnwickBackup/Kept/a.txt 10");
    const QJsonObject report = reports().first().toObject();
    EXPECT_FALSE(report.value(QStringLiteral("success")).toBool());
    const QStringList failed = report.value(QStringLiteral("failedFiles")).toVariant().toStringList();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().contains(gone)) << failed.first().toStdString();
    EXPECT_TRUE(
        test::readFile(env.container() + QStringLiteral("/Logs/Tarnwick-Headless.log")).contains(gone.toUtf8()));
}

TEST_F(RunBackupProgram, SecondRunWhileOneIsGoingExitsAtOnceAsBusy)
{
    std::map<QString, qint64> files;
    for (int index = 0; index < 12; ++index)
        files[QStringLiteral("file-%1.bin").arg(index)] = 20000;
    folderWith(QStringLiteral("Slow"), files);
    cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 700 },
        { QStringLiteral("path"), QStringLiteral("/upload/*") }, { QStringLiteral("count"), -1 } });

    std::unique_ptr<QProcess> first = startBackup();
    const QString headlessLog = env.container() + QStringLiteral("/Logs/Tarnwick-Headless.log");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return test::readFile(headlessLog).contains("Acquired backup lock; starting headless backup"); }, 30000));

    // A second launch in the same session hands its request to the running copy and ends at once.
    QElapsedTimer clock;
    clock.start();
    const auto [handedOver, handedOverOutput] = runBackup(20000);
    EXPECT_EQ(handedOver, 0) << handedOverOutput.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);

    // One that cannot reach it finds the backup lock taken and ends at once too.
    const QString otherRuntime = env.path(QStringLiteral("other-runtime"));
    QDir().mkpath(otherRuntime);
    QFile::setPermissions(otherRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    clock.restart();
    const auto [status, output] = runBackup(20000, otherRuntime);
    EXPECT_EQ(status, 0);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(output.contains(QStringLiteral("Backup already in progress"))) << output.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running) << "the first run ended too early for this test";

    ASSERT_TRUE(first->waitForFinished(120000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(remoteFiles().size(), 12);
    // Only the run that held the lock wrote a report.
    EXPECT_EQ(reports().size(), 1);
}

TEST_F(RunBackupProgram, RunKilledMidwayIsCompletedByTheNextWithoutDuplicates)
{
    std::map<QString, qint64> files;
    for (int index = 0; index < 16; ++index)
        files[QStringLiteral("part-%1.bin").arg(index, 2, 10, QChar(u'0'))] = 300000;
    folderWith(QStringLiteral("Big"), files);
    cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 400 },
        { QStringLiteral("path"), QStringLiteral("/upload/*") }, { QStringLiteral("count"), -1 } });

    std::unique_ptr<QProcess> first = startBackup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return remoteFiles().size() >= 2; }, 60000));
    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished(10000);
    const qsizetype beforeRerun = remoteFiles().size();
    EXPECT_LT(beforeRerun, 16) << "the run ended before it could be interrupted";

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    const QList<RemoteFile> after = remoteFiles();
    QStringList paths;
    for (const RemoteFile& file : after) {
        paths << file.path;
        EXPECT_EQ(file.size, 300000) << file.path.toStdString();
    }
    paths.removeDuplicates();
    EXPECT_EQ(after.size(), 16);
    EXPECT_EQ(paths.size(), 16);
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("uploadedFileCount")).toInt()
            + report.value(QStringLiteral("unchangedFileCount")).toInt(),
        16);
}

TEST_F(RunBackupProgram, SignInThatCannotBeRestoredIsReportedAsAFailedBackup)
{
    cloud->control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("account"), account } });
    cloud->control("POST", QStringLiteral("/reset"));
    folderWith(QStringLiteral("Photos"), { { QStringLiteral("cat.jpg"), 100 } });
    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Auth failed to restore. Aborting."))) << output.toStdString();
    ASSERT_EQ(reports().size(), 1);
    const QJsonObject report = reports().first().toObject();
    EXPECT_FALSE(report.value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(report.value(QStringLiteral("failedFiles"))
                    .toArray()
                    .first()
                    .toString()
                    .contains(QStringLiteral("Not signed in to Google Drive")));
}

// libcurl quotes a proxy address it cannot use whole, password and all; what the run says names the proxy without it.
TEST_F(RunBackupProgram, AProxyPasswordReachesNeitherTheOutputNorTheReportNorTheLog)
{
    folderWith(QStringLiteral("Photos"), { { QStringLiteral("cat.jpg"), 100 } });
    setVariable(QStringLiteral("https_proxy"), QStringLiteral("htp://ada:Zq9secret@127.0.0.1:3128"));
    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    ASSERT_EQ(reports().size(), 1);
    const QString report = QString::fromUtf8(QJsonDocument(reports()).toJson());
    EXPECT_FALSE(reports().first().toObject().value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(report.contains(QStringLiteral("htp://127.0.0.1:3128"))) << report.toStdString();
    for (const QString& text : { output, report, allLogs() }) {
        EXPECT_FALSE(text.contains(QStringLiteral("Zq9secret"))) << text.toStdString();
    }
}

// The same backup in the window: a request forwarded to the running program reaches the backup screen's view model,
// which runs it in the foreground through the same folder pipeline.
TEST_F(RunBackupProgram, ARunningWindowBacksUpItsFoldersInTheForeground)
{
    folderWith(QStringLiteral("Letters"), { { QStringLiteral("a.txt"), 100 }, { QStringLiteral("old/b.txt"), 2000 } });
    QProcess window;
    window.setProcessEnvironment(childEnvironment());
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.start(QStringLiteral(TARNWICK_BINARY), {});
    ASSERT_TRUE(window.waitForStarted(10000));
    const QString windowLog = QStringLiteral("Tarnwick.log");
    // The backup screen's view model registers with the application once the window has built it.
    ASSERT_TRUE(waitForLog(windowLog, QStringLiteral("[FileMappingStore] Initialized"), 30000));
    QTest::qWait(3000);

    const auto [status, output] = runBackup(30000);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(waitForLog(windowLog, QStringLiteral("[BackupViewModel] Backup finished: uploaded=2")))
        << log(windowLog).toStdString();
    QStringList paths;
    for (const RemoteFile& file : remoteFiles())
        paths << file.path;
    paths.sort();
    EXPECT_EQ(paths,
        (QStringList {
            QStringLiteral("TarnwickBackup/Letters/a.txt"), QStringLiteral("TarnwickBackup/Letters/old/b.txt") }));
    window.terminate();
    window.waitForFinished(15000);
}

// A returning user opens the window: the sign-in kept in the keyring comes back without any click, and the backup
// screen lists the folder with its backed-up status, looked up in the cloud, within a few seconds.
TEST_F(RunBackupProgram, TheWindowRestoresTheKeptSignInAndShowsTheFoldersWithTheirStatus)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display (ctest runs this under xvfb-run)";
    folderWith(QStringLiteral("Letters"), { { QStringLiteral("a.txt"), 100 } });
    ASSERT_EQ(runBackup().first, 0);
    cloud->control("DELETE", QStringLiteral("/counters"));

    QProcess* window = startWindow();
    const QString windowLog = QStringLiteral("Tarnwick.log");
    EXPECT_TRUE(waitForLog(windowLog, QStringLiteral("[BackupStatus] Applying batch update for 1 folders"), 15000))
        << log(windowLog).toStdString();
    // The status came from the cloud, and the window never sent the user to Settings to sign in again.
    const QJsonObject requests = cloud->counters().value(QStringLiteral("requests")).toObject();
    int listings = 0;
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        if (it.key().startsWith(QLatin1String("drive.files")))
            listings += it.value().toInt();
    }
    EXPECT_GT(listings, 0) << QJsonDocument(requests).toJson().toStdString();
    EXPECT_FALSE(log(windowLog).contains(QStringLiteral("[MainWindow] Nothing connected")));
    window->terminate();
    EXPECT_TRUE(window->waitForFinished(15000));
}

TEST_F(RunBackupProgram, AHeadlessAuditReportListsWhatTheBackupHolds)
{
    ASSERT_EQ(backUpAndRunAuditReport(), 0);

    const QJsonArray summaries = auditSummaries();
    ASSERT_EQ(summaries.size(), 1);
    const QJsonObject summary = summaries.at(0).toObject();
    EXPECT_EQ(summary.value(QStringLiteral("totalFiles")).toInt(), 2);
    EXPECT_EQ(summary.value(QStringLiteral("totalVersions")).toInt(), 2);
    EXPECT_EQ(summary.value(QStringLiteral("totalBookmarks")).toInt(), 1);
}

// A scheduled backup falls due while a headless audit runs. The helper signals the running program, which has no
// window and so no backup screen: it runs the backup itself, under the backup lock, records the run for the helper,
// and ends only once both jobs are done. It used to drop the request, while the helper had already recorded the run.
TEST_F(RunBackupProgram, ABackupDueWhileAHeadlessAuditRunsIsRunByThatProcess)
{
    const QString folder = folderWith(QStringLiteral("Documents"), manyFiles());
    ASSERT_EQ(runBackup().first, 0);
    test::writeFile(folder + QStringLiteral("/new.txt"), QByteArray(500, 'n'));
    // The backup's upload outlasts a batch of the audit, which then pauses for it.
    cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 6000 },
        { QStringLiteral("path"), QStringLiteral("/upload/*") }, { QStringLiteral("count"), -1 } });
    scheduleAudits();
    // Hourly and never run: due at the helper's first check.
    preferences().apply({ { QStringLiteral("scheduler.mode"), QStringLiteral("Hourly") } },
        { QStringLiteral("scheduler.lastRunTimestamp") });
    slowRevisions(3000);

    QProcess* audit = startProgram(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--generate-audit-report") });
    const QString headless = QStringLiteral("Tarnwick-Headless.log");
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("cloud files under backup root"))) << log(headless).toStdString();
    startProgram(QStringLiteral(TARNWICK_HELPER_BINARY), {});

    ASSERT_TRUE(QTest::qWaitFor([this] { return reports().size() == 2; }, 120000)) << log(headless).toStdString();
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("uploadedFileCount")).toInt(), 1);
    EXPECT_TRUE(log(QStringLiteral("Tarnwick-Helper.log")).contains(QStringLiteral("path=darwin")));
    EXPECT_TRUE(log(headless).contains(QStringLiteral("[Scheduler] dispatch path=headless")));
    EXPECT_TRUE(preferences().date(QStringLiteral("scheduler.lastRunTimestamp")).isValid());

    // The audit paused for the backup; the process waited for the backup and then ended.
    ASSERT_TRUE(audit->state() == QProcess::NotRunning || audit->waitForFinished(120000));
    EXPECT_EQ(audit->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(audit->exitCode(), 0);
    EXPECT_TRUE(log(headless).contains(QStringLiteral("backup in progress")));
    EXPECT_TRUE(
        log(headless).contains(QStringLiteral("Headless audit report finished; waiting for backup before quitting")));
}

// A headless audit whose process gets its window: from then on the process is a windowed one for every part, so the
// job it paused for a backup resumes there once the backup is done. It used to stay paused, since the launch
// arguments still said headless.
TEST_F(RunBackupProgram, AnAuditLaunchedHeadlessGoesOnOnceItsWindowIsOpen)
{
    folderWith(QStringLiteral("Documents"), manyFiles());
    ASSERT_EQ(runBackup().first, 0);
    scheduleAudits();
    const int stall = slowRevisions(3000);

    startProgram(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--generate-audit-report") });
    const QString headless = QStringLiteral("Tarnwick-Headless.log");
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("cloud files under backup root"))) << log(headless).toStdString();
    // A plain second launch is the user asking for the window.
    QProcess window;
    window.setProcessEnvironment(childEnvironment());
    window.start(QStringLiteral(TARNWICK_BINARY), {});
    ASSERT_TRUE(window.waitForFinished(30000));
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("exiting headless presentation")));

    // A backup in another process pauses the job, and the end of that backup is announced to every process.
    FileLock backup(env.container() + QStringLiteral("/backup.lock"));
    ASSERT_TRUE(backup.lock(FileLock::Mode::TryOnce));
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("backup in progress"))) << log(headless).toStdString();
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("the main window is open, so Tarnwick keeps running")));
    cloud->control("DELETE", QStringLiteral("/faults/") + QString::number(stall));
    backup.unlock();
    CrossProcessNotifier::shared().post(QStringLiteral("com.quorvane.Tarnwick.backupProcessDidFinishDarwin"));

    EXPECT_TRUE(QTest::qWaitFor([this] { return auditSummaries().size() == 1; }, 60000)) << log(headless).toStdString();
    EXPECT_TRUE(log(headless).contains(QStringLiteral("[BackupAuditReport] resuming job")));
}

TEST_F(RunBackupProgram, AStartRemovesTheCopiesAndStagingFilesOfProgramsThatNoLongerRun)
{
    folderWith(QStringLiteral("Photos"), { { QStringLiteral("cat.jpg"), 100 } });
    const QString restored = env.path(QStringLiteral("Restored"));
    QDir().mkpath(restored);
    ASSERT_EQ(test::runChild(QStringLiteral("leaveTemporaryFilesAndDie"), { restored }), 0);
    const QString temporary = ContainerPaths::privateTempDirectory();
    // As an earlier version named the copy of an upload that was killed.
    const QString earlierCopy = temporary + QStringLiteral("/0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B.enc");
    test::writeFile(earlierCopy, "sealed");
    // This test's own, as a program still running holds them.
    const QString live = createdFrom(OwnedTemporaryFiles::stagingPattern(restored), false);
    const QString liveCopy = createdFrom(OwnedTemporaryFiles::copyFolderPattern(), true);
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    ASSERT_EQ(QDir(restored).entryList(everything).size(), 2);
    ASSERT_EQ(QDir(temporary).entryList(everything).size(), 3);

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(QDir(restored).entryList(everything), QStringList { QFileInfo(live).fileName() });
    EXPECT_EQ(QDir(temporary).entryList(everything), QStringList { QFileInfo(liveCopy).fileName() });
    OwnedTemporaryFiles::removeOwn();
}

// SIGTERM, as the desktop sends at log-out, while a large file goes up encrypted: the program ends at once, and
// leaves no encrypted copy.
TEST_F(RunBackupProgram, TerminatedMidEncryptedUploadItEndsAtOnceAndLeavesNoCopy)
{
    LibsecretKeychainStore keyring;
    keyring.save(KeychainService::shared().serviceName(),
        KeyLifecycleManager::masterKeyAccount(StorageProviderIdentifier::googleDrive), QByteArray(32, 'k'));
    SharedDefaults defaults = preferences();
    defaults.setValue(QStringLiteral("isEncryptionEnabled"), true);

    constexpr qint64 size = 96 * 1024 * 1024;
    folderWith(QStringLiteral("Videos"), { { QStringLiteral("holiday.mp4"), size } });
    cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 300 },
        { QStringLiteral("path"), QStringLiteral("/upload/*") }, { QStringLiteral("count"), -1 } });

    std::unique_ptr<QProcess> backup = startBackup();
    const auto session = [this] {
        const QJsonArray all
            = cloud->control("GET", QStringLiteral("/sessions")).json().value(QStringLiteral("sessions")).toArray();
        return all.isEmpty() ? QJsonObject() : all.first().toObject();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return session().value(QStringLiteral("received")).toInteger() > 0; }, 60000))
        << "the upload never started";
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(backup->processId()), SIGTERM);
    ASSERT_TRUE(backup->waitForFinished(30000));
    EXPECT_LT(clock.elapsed(), 10000) << "the program took long to end";
    EXPECT_EQ(backup->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session().value(QStringLiteral("declaredLength")).toInteger(), size + 34) << "not sent encrypted";
    EXPECT_FALSE(session().value(QStringLiteral("completed")).toBool()) << "the upload ended before the signal";
    const QDir temporary(ContainerPaths::privateTempDirectory());
    EXPECT_EQ(temporary.entryList({ QStringLiteral("*.enc") }, QDir::Files), QStringList());
    EXPECT_EQ(temporary.entryList({ QStringLiteral("encrypted-*") }, QDir::Dirs), QStringList());
}

// The program hears logind on the system bus; here the test's own session bus stands in for that bus. The job is
// put in place once the window is up, as one that paused for the sleep would be waiting there.
TEST_F(RunBackupProgram, AnAuditLeftInProgressGoesOnAfterAWakeFromSleep)
{
    const QString busAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (busAddress.isEmpty())
        GTEST_SKIP() << "no D-Bus session bus";
    QDBusConnection logind = QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    setVariable(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    startProgram(QStringLiteral(TARNWICK_BINARY), {});
    const QString windowLog = QStringLiteral("Tarnwick.log");
    ASSERT_TRUE(waitForLog(windowLog, QStringLiteral("[AppShell] initial UI shell ready"), 30000))
        << log(windowLog).toStdString();
    // The network's first report also asks for a resume; it has been looked for well before the job appears.
    ASSERT_TRUE(waitForLog(windowLog, QStringLiteral("[WakeAndNetworkResumeHandler] Network satisfied.")))
        << log(windowLog).toStdString();
    QTest::qWait(2000);

    const QString jobID = QStringLiteral("paused-for-sleep");
    const QString jobDirectory = AuditJobFolder::inProgressDirectory().value_or(QString()) + u'/' + jobID;
    ASSERT_TRUE(QDir().mkpath(jobDirectory));
    BackupAuditJobSidecarStore::saveJobState(
        BackupAuditJobState::newJob(jobID, QDateTime::currentDateTimeUtc(), std::nullopt), jobDirectory);
    for (const bool sleeping : { true, false }) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        logind.send(signal);
    }
    EXPECT_TRUE(waitForLog(windowLog, QStringLiteral("[BackupAuditReport] resuming job ") + jobID, 15000))
        << log(windowLog).toStdString();
    const QString written = log(windowLog);
    const qsizetype woke = written.indexOf(QStringLiteral("[WakeAndNetworkResumeHandler] System woke up."));
    EXPECT_GE(woke, 0);
    EXPECT_LT(woke, written.indexOf(QStringLiteral("[BackupAuditReport] resuming job "))) << written.toStdString();
    logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}

} // namespace
