// The Google Drive folder pipeline against the fake cloud: whole trees back up and unchanged files stay put, changed
// files go up again, concurrency stays within its bounds, and failures stay with the file or folder they belong to.

#include "drive_upload_test_support.h"

#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/services/backup_constants.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "app/services/headless_mode.h"
#include "core/error.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/raw_named_files.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// Fixture for whole-folder runs against the fake cloud. Each test sets a vault UID numbered by
// testNumber, so mapping rows saved by earlier tests in the process are not found. It also gets a
// manager, a provider holding one token, and a "Documents" folder created under the base fixture's
// files directory.
class DriveFolderPipelineTest : public DriveUploadTest {
public:
    DriveFolderPipelineTest()
        : vault(QStringLiteral("vault.activeVaultUID"), QStringLiteral("google_drive_pipeline%1").arg(++testNumber))
    {
        DriveUploadManager::Options options;
        options.previewing = true;
        options.monitorSession = [](const std::shared_ptr<UploadSession>&) {};
        manager = std::make_unique<DriveUploadManager>(options);
        tokens = std::make_shared<FixedTokenProvider>(QStringList { token });
        root = files.filePath(QStringLiteral("Documents"));
        QDir().mkpath(root);
    }

    // Creates any missing parent folders and overwrites the file. An ASSERT failure here returns
    // only from this helper, not from the test that called it.
    void write(const QString& relative, const QByteArray& content)
    {
        const QString path = root + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    struct Outcome {
        std::shared_ptr<UploadSessionState> state;
        // Local paths of the files and folders reported as failed.
        QStringList failed; // paths
        QStringList succeeded; // paths
    };

    // One run over the test folder, as the backup runs make it: with a session state, so no report.
    Outcome backUp(std::function<void(const ProgressEvent&)> progress = {},
        std::shared_ptr<UploadSessionState> state = std::make_shared<UploadSessionState>())
    {
        Outcome outcome;
        outcome.state = state;
        // Only Failed and Success results are collected; any other result kind is ignored. The
        // lambda captures outcome by reference, and outcome is returned only after runTask has
        // finished the whole run.
        auto onResult = [&outcome](const UploadResult& result) {
            if (const auto* failed = std::get_if<UploadResult::Failed>(&result.value))
                outcome.failed.append(failed->localURL.toLocalFile());
            else if (const auto* succeeded = std::get_if<UploadResult::Success>(&result.value))
                outcome.succeeded.append(succeeded->localURL.toLocalFile());
        };
        // The concurrency test passes the per-host limit in the slot that is 4 here. The
        // concurrency test and the server-error test vary the other arguments.
        runTask(manager->uploadFolder(QUrl::fromLocalFile(root), std::nullopt, tokens, 4, std::nullopt,
            std::move(progress), onResult, false, std::nullopt, state, std::nullopt, std::nullopt));
        return outcome;
    }

    // Each failure as the report lists it, "path: reason", sorted.
    static QStringList failureLines(const UploadSessionState& state)
    {
        // Sorted, so the order in which concurrent failures arrive does not change the comparison.
        QStringList lines;
        for (const UploadSessionState::Failure& failure : state.failures())
            lines << failure.fileURL.toLocalFile() + QStringLiteral(": ")
                    + FriendlyErrorWrapper::message(failure.error);
        lines.sort();
        return lines;
    }

    // Every item of the application data folder, as "TarnwickBackup/Documents/a/x.txt" paths, folders ending in "/".
    QSet<QString> remoteTree()
    {
        QSet<QString> paths;
        // The walk is a std::function rather than a plain lambda so that it can call itself for
        // subfolders. Trashed items are left out, and each path carries the names of all folders
        // above it.
        std::function<void(const QJsonObject&, const QString&)> walk = [&](const QJsonObject& item,
                                                                           const QString& prefix) {
            for (const QJsonValue& value : item.value(QStringLiteral("children")).toArray()) {
                const QJsonObject child = value.toObject();
                if (child.value(QStringLiteral("trashed")).toBool())
                    continue;
                const bool folder = child.value(QStringLiteral("folder")).toBool();
                const QString path = prefix + child.value(QStringLiteral("name")).toString() + (folder ? "/" : "");
                paths.insert(path);
                if (folder)
                    walk(child, path);
            }
        };
        // The fake exposes the account's application data space as a tree through this control
        // endpoint.
        walk(cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree?space=appDataFolder").arg(adaEmail)).json(),
            QString());
        return paths;
    }

    // Deletes the test folder's remote folder through Drive, as another device or the user would.
    void deleteRemoteFolder()
    {
        const QJsonObject tree
            = cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree?space=appDataFolder").arg(adaEmail)).json();
        // Takes the first child of the data space as the backup root and that folder's first child
        // as Documents. This holds while these tests back up only the one folder.
        const QJsonObject backupRoot = tree.value(QStringLiteral("children")).toArray().first().toObject();
        const QString documentsID = backupRoot.value(QStringLiteral("children"))
                                        .toArray()
                                        .first()
                                        .toObject()
                                        .value(QStringLiteral("id"))
                                        .toString();
        // Drive answers a successful delete with 204 and no body.
        ASSERT_EQ(cloud
                      .request(QStringLiteral("googleapis"), "DELETE", QStringLiteral("/drive/v3/files/") + documentsID,
                          {}, { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token } })
                      .status,
            204);
    }

    // Counts both ways a file's upload starts: a new resumable session for a new file, and an
    // update session that adds a revision to a Drive file that is already mapped.
    int uploadsStarted()
    {
        return requests(QStringLiteral("drive.upload.resumable.create"))
            + requests(QStringLiteral("drive.upload.resumable.update"));
    }

    // The fake's highest number of simultaneous requests for each request kind.
    QJsonObject inFlightPeaks() { return cloud.counters().value(QStringLiteral("inFlightPeaks")).toObject(); }

    static inline int testNumber = 0;
    ScopedPreference vault;
    // Records the sleeps that are requested. The unreadable-file test checks there are none, which
    // shows no retry was scheduled.
    TestThreadSleeper sleeper;
    FixedRandomSource random { { 0.0 } };
    std::unique_ptr<DriveUploadManager> manager;
    std::shared_ptr<FixedTokenProvider> tokens;
    QString root;
};

// Four regular files go up, including an empty one. The hidden file and the node_modules folder
// (in any letter case) are left out, and the empty folder is still created remotely. The second
// run counts all six entries, the four files and the two links, as unchanged.
TEST_F(DriveFolderPipelineTest, ANestedTreeBacksUpAndASecondRunUploadsNothing)
{
    write(QStringLiteral("top.txt"), patternBytes(3000, 1));
    write(QStringLiteral("a/x.txt"), patternBytes(700000, 2));
    write(QStringLiteral("a/b/y.txt"), QByteArray());
    write(QStringLiteral("a/b/c/z.txt"), patternBytes(10, 3));
    write(QStringLiteral(".hidden"), "not backed up");
    write(QStringLiteral("NODE_MODULES/dep.js"), "ignored, whatever its case");
    QDir().mkpath(root + QStringLiteral("/empty"));
    QTemporaryDir outside;
    QFile secret(outside.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside the backed-up folder");
    secret.close();
    // One link points at a folder outside root and the other at a file outside root. Neither
    // target may appear in the remote tree.
    ASSERT_EQ(
        ::symlink(outside.path().toLocal8Bit().constData(), (root + "/link-to-outside").toLocal8Bit().constData()), 0);
    ASSERT_EQ(
        ::symlink(secret.fileName().toLocal8Bit().constData(), (root + "/a/secret-link").toLocal8Bit().constData()), 0);

    std::vector<double> overall;
    const Outcome first = backUp([&](const ProgressEvent& event) {
        if (const auto* progress = std::get_if<ProgressEvent::Overall>(&event.value))
            overall.push_back(progress->fraction);
    });

    EXPECT_TRUE(first.failed.isEmpty()) << first.failed.join(u',').toStdString();
    // Only the four regular files count as successes. The two links are counted as unchanged
    // without anything being sent for them.
    EXPECT_EQ(first.state->success(), 4);
    EXPECT_EQ(first.state->unchanged(), 2) << "the two links count as unchanged";
    EXPECT_TRUE(first.state->failures().empty());
    EXPECT_EQ(remoteTree(),
        (QSet<QString> { "TarnwickBackup/", "TarnwickBackup/Documents/", "TarnwickBackup/Documents/top.txt",
            "TarnwickBackup/Documents/empty/", "TarnwickBackup/Documents/a/", "TarnwickBackup/Documents/a/x.txt",
            "TarnwickBackup/Documents/a/b/", "TarnwickBackup/Documents/a/b/y.txt", "TarnwickBackup/Documents/a/b/c/",
            "TarnwickBackup/Documents/a/b/c/z.txt" }));
    ASSERT_FALSE(overall.empty());
    // Overall progress reports start at exactly 0 and end at exactly 1.
    EXPECT_DOUBLE_EQ(overall.front(), 0.0);
    EXPECT_DOUBLE_EQ(overall.back(), 1.0);

    const int uploads = uploadsStarted();
    const int creations = requests(QStringLiteral("drive.files.create"));
    const Outcome second = backUp();
    EXPECT_EQ(uploadsStarted(), uploads) << "an unchanged tree uploads nothing";
    // The second run finds the folders through their saved rows and creates none of them again.
    EXPECT_EQ(requests(QStringLiteral("drive.files.create")), creations) << "recorded folders are not made again";
    EXPECT_EQ(second.state->success(), 0);
    EXPECT_EQ(second.state->unchanged(), 6);
    EXPECT_TRUE(second.failed.isEmpty());
}

TEST_F(DriveFolderPipelineTest, EveryRunSavesEachFolderRowAgainUnderItsDriveId)
{
    // More subfolders than the rows written together, so some are saved with the last of the run.
    QStringList folders;
    // 60 folders is more than the 50 rows saved together, so ten of them are saved only when the
    // run ends.
    for (int i = 0; i < 60; ++i) {
        folders.append(root + QStringLiteral("/folder%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(folders.constLast()));
    }
    // The fake clock makes the run's date known, so the second run's saved dates can be compared
    // with it exactly.
    FakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));
    backUp();
    QHash<QString, QString> firstIDs;
    for (const QString& folder : folders) {
        const std::optional<FileMapping> row = FileMappingStore::shared().mapping(folder);
        ASSERT_TRUE(row) << folder.toStdString();
        firstIDs.insert(folder, row->driveFileID);
    }

    clock.set(QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC));
    const int creations = requests(QStringLiteral("drive.files.create"));
    backUp();

    EXPECT_EQ(requests(QStringLiteral("drive.files.create")), creations);
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        const std::optional<FileMapping> row = FileMappingStore::shared().mapping(folder);
        ASSERT_TRUE(row);
        // The row is saved again under the same Drive ID, because no folder was created a second
        // time.
        EXPECT_EQ(row->driveFileID, firstIDs.value(folder));
        EXPECT_EQ(row->lastBackupDate, clock.now()) << "the second run saved the row again once it was over";
        EXPECT_EQ(row->lastRemoteVerificationDate, clock.now());
    }
}

TEST_F(DriveFolderPipelineTest, OddNamesAreSkippedOnceBackedUp)
{
    // Beside a subfolder "a": names that sort just before and after "a/" byte by byte; a name with a line break;
    // the same letter composed and decomposed. A file and a folder whose names are not UTF-8 are reported on every
    // run under their escaped bytes, and nothing is read or sent under their lossy names, one of which a file beside
    // them has.
    for (const QString& name : { QStringLiteral("a/inside.txt"), QStringLiteral("a-b"), QStringLiteral("a.c"),
             QStringLiteral("a0"), QStringLiteral("line\nbreak"), QStringLiteral("caf\u00e9"),
             QStringLiteral("cafe\u0301"), QStringLiteral("latin1-\uFFFD") })
        write(name, name.toUtf8());
    RawNamedFiles rawNamed;
    rawNamed.write(root, "latin1-\xe9", "not UTF-8");
    rawNamed.write(root, "\xe9t\xe9/inside.txt", "below a folder whose name is not UTF-8");
    const QString rename
        = QStringLiteral(" name is not valid UTF-8, so it cannot be stored in the cloud; rename it to back it up");
    // The expected report lines are already in sorted order. The backslash of "\\xE9" (0x5C) sorts
    // before "l" (0x6C), so the folder's line comes first.
    const QStringList reported { root + QStringLiteral("/\\xE9t\\xE9: the folder") + rename,
        root + QStringLiteral("/latin1-\\xE9: the file") + rename };
    // The file written with a real U+FFFD in its name. The raw-named file decodes to this same
    // name, and it must not be sent under it.
    const QString lossyName = root + QStringLiteral("/latin1-\uFFFD");

    const Outcome first = backUp();
    // The eight names written with valid UTF-8 all go up, "a/inside.txt" included. The two
    // raw-named entries only fail.
    EXPECT_EQ(first.state->success(), 8);
    EXPECT_EQ(first.succeeded.count(lossyName), 1);
    EXPECT_EQ(failureLines(*first.state), reported);
    EXPECT_FALSE(remoteTree().contains(QStringLiteral("TarnwickBackup/Documents/\uFFFDt\uFFFD/")));
    const int uploads = uploadsStarted();
    const Outcome second = backUp();

    EXPECT_EQ(uploadsStarted(), uploads) << second.succeeded.join(u',').toStdString();
    // Everything the first run sent or found unchanged is unchanged on the second run. The two
    // invalid names are reported again rather than being remembered.
    EXPECT_EQ(second.state->unchanged(), first.state->success() + first.state->unchanged());
    EXPECT_EQ(failureLines(*second.state), reported);
}

TEST_F(DriveFolderPipelineTest, AChangedFileGoesUpAgainAsANewRevisionEvenWithItsSizeUnchanged)
{
    // Both versions are 13 bytes, so only the modification time can show that the file changed.
    write(QStringLiteral("notes.txt"), "first version");
    write(QStringLiteral("other.txt"), "stays");
    backUp();
    const int uploads = uploadsStarted();

    write(QStringLiteral("notes.txt"), "other version");
    QFile notes(root + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::ReadWrite));
    // Moves the modification time 5 seconds forward, well past the tolerance that a half-second
    // difference falls within.
    ASSERT_TRUE(notes.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime));
    notes.close();

    const Outcome second = backUp();
    EXPECT_EQ(second.succeeded, QStringList { root + QStringLiteral("/notes.txt") });
    EXPECT_EQ(uploadsStarted(), uploads + 1);
    // Exactly one update session in total: the changed file becomes a new revision of its mapped
    // Drive file instead of a new file.
    EXPECT_EQ(requests(QStringLiteral("drive.upload.resumable.update")), 1) << "the mapped Drive file gets a revision";
    EXPECT_EQ(second.state->unchanged(), 1);
}

TEST_F(DriveFolderPipelineTest, AFileChangedDuringItsUploadIsUploadedAgainNextRun)
{
    write(QStringLiteral("busy.log"), patternBytes(600000, 5));
    const QString busy = root + QStringLiteral("/busy.log");
    bool touched = false;
    // The file is appended to on its first progress event, while its upload is under way. The
    // second run is expected to send it again, so the row from the first run must not match the
    // file's newer size and time.
    backUp([&](const ProgressEvent& event) {
        const auto* progress = std::get_if<ProgressEvent::FileProgress>(&event.value);
        if (!progress || touched || progress->file.toLocalFile() != busy)
            return;
        // The application writing the file while its first chunk is on the way.
        touched = true;
        QFile file(busy);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("one more line\n");
    });
    ASSERT_TRUE(touched);
    const int uploads = uploadsStarted();

    const Outcome second = backUp();
    EXPECT_EQ(second.succeeded, QStringList { busy }) << "the newer content is sent";
    EXPECT_EQ(uploadsStarted(), uploads + 1);

    const Outcome third = backUp();
    EXPECT_TRUE(third.succeeded.isEmpty()) << "and then recorded as uploaded";
    EXPECT_EQ(third.state->unchanged(), 1);
}

TEST_F(DriveFolderPipelineTest, ABackedUpFolderDeletedInDriveGoesUpAgainWhole)
{
    write(QStringLiteral("a.txt"), "alpha");
    write(QStringLiteral("sub/b.txt"), "beta");
    backUp();
    const QSet<QString> backedUp { "TarnwickBackup/", "TarnwickBackup/Documents/", "TarnwickBackup/Documents/a.txt",
        "TarnwickBackup/Documents/sub/", "TarnwickBackup/Documents/sub/b.txt" };
    ASSERT_EQ(remoteTree(), backedUp);

    deleteRemoteFolder();

    // The rows from the first run still name the deleted folder's IDs. Both files must be uploaded
    // again, and the folders recreated, instead of being skipped.
    const Outcome second = backUp();
    EXPECT_TRUE(second.failed.isEmpty()) << second.failed.join(u',').toStdString();
    EXPECT_EQ(second.state->success(), 2) << "rows of a folder that is gone are not taken for backed-up files";
    EXPECT_EQ(remoteTree(), backedUp);

    const int uploads = uploadsStarted();
    const Outcome third = backUp();
    // After the rebuild, the rows point at the new Drive files, so a third run uploads nothing.
    EXPECT_EQ(uploadsStarted(), uploads);
    EXPECT_EQ(third.state->unchanged(), 2);
}

TEST_F(DriveFolderPipelineTest, ConcurrencyBoundsAreNeverExceeded)
{
    struct Case {
        const char* name;
        int maxConcurrentUploads;
        int maxConcurrentPerHost;
        int expectedPeak;
    };
    // The lower of the two limits sets the peak: a process-wide limit of 2 with a per-host limit
    // of 8 peaks at 2, and a per-host limit of 3 with a process-wide limit of 8 peaks at 3.
    const std::vector<Case> cases {
        { "process-wide upload limit", 2, 8, 2 },
        { "per-host limit", 8, 3, 3 },
    };
    // 20 files in four subfolders, enough to fill either limit many times over.
    for (int folder = 0; folder < 4; ++folder)
        for (int file = 0; file < 5; ++file)
            write(QStringLiteral("f%1/file%2.bin").arg(folder).arg(file), patternBytes(1000, folder * 10 + file));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cloud resets the peak counters, and a vault per case keeps the first case's rows
        // from turning the second case into skips.
        freshCloud();
        tokens = std::make_shared<FixedTokenProvider>(QStringList { token });
        ScopedPreference uploads(QStringLiteral("app.maxConcurrentUploads"), c.maxConcurrentUploads);
        ScopedPreference perHost(QStringLiteral("app.maxConcurrentPerHost"), c.maxConcurrentPerHost);
        ScopedPreference rows(QStringLiteral("vault.activeVaultUID"), QStringLiteral("bounds-%1").arg(c.name));
        // Every chunk lingers at the fake, so uploads that may overlap do.
        faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 150 },
            { QStringLiteral("count"), -1 } });
        const Outcome outcome = [&] {
            Outcome result;
            auto state = std::make_shared<UploadSessionState>();
            // The per-host limit also goes into the argument the other tests set to 4, so that
            // argument cannot be the one holding the peak below the expected value.
            runTask(manager->uploadFolder(QUrl::fromLocalFile(root), std::nullopt, tokens, c.maxConcurrentPerHost,
                std::nullopt, {}, {}, false, std::nullopt, state, std::nullopt, std::nullopt));
            result.state = state;
            return result;
        }();
        EXPECT_EQ(outcome.state->success(), 20);
        EXPECT_EQ(inFlightPeaks().value(QStringLiteral("drive.upload.chunk")).toInt(), c.expectedPeak)
            << "the bound is reached and never passed";
    }
}

TEST_F(DriveFolderPipelineTest, AServerErrorStormFailsThatFileOnlyWithItsPathInTheReport)
{
    // With one upload at a time, the fault added for the doomed file cannot hit another file's
    // requests. With two retries, the doomed file gives up after a known number of attempts.
    ScopedPreference oneAtATime(QStringLiteral("app.maxConcurrentUploads"), 1);
    ScopedPreference retries(QStringLiteral("app.maxUploadRetries"), 2);
    for (int file = 0; file < 4; ++file)
        write(QStringLiteral("docs/file%1.txt").arg(file), patternBytes(100, file));
    const QString doomed = root + QStringLiteral("/docs/file2.txt");
    int storm = -1;
    auto onEvent = [&](const ProgressEvent& event) {
        if (const auto* started = std::get_if<ProgressEvent::FileStarted>(&event.value)) {
            // The 503 fault covers every upload request and is added only when the doomed file
            // starts, so the files before it upload normally.
            if (started->file.toLocalFile() == doomed && storm < 0)
                storm = cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") },
                    { QStringLiteral("path"), QStringLiteral("/upload/drive/v3/files*") },
                    { QStringLiteral("status"), 503 }, { QStringLiteral("count"), -1 } });
        } else if (const auto* failed = std::get_if<ProgressEvent::FileFailed>(&event.value)) {
            // The fault is removed on the doomed file's failure event with httpStatus 0, so the
            // file that follows it finds the server healthy again.
            if (failed->file.toLocalFile() == doomed && failed->httpStatus == 0 && storm >= 0)
                cloud.control("DELETE", QStringLiteral("/faults/%1").arg(storm));
        }
    };
    ReportsStore::shared().clearAll();

    // A null session state and a true flag, unlike backUp, and the run is expected to store a
    // report, which is read back below.
    runTask(manager->uploadFolder(QUrl::fromLocalFile(root), std::nullopt, tokens, 4, std::nullopt, onEvent, {}, true,
        std::nullopt, nullptr, std::nullopt, std::nullopt));

    QFile stored(ReportsStore::defaultStoreURL());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QJsonArray history = QJsonDocument::fromJson(stored.readAll()).array();
    ASSERT_FALSE(history.isEmpty());
    // The newest report is expected first in the stored history, which was cleared before the run.
    const BackupReport report = BackupReport::fromJson(history.first());
    EXPECT_FALSE(report.success());
    EXPECT_EQ(report.uploadedFileCount(), 3);
    EXPECT_EQ(report.failedFileCount(), 1);
    ASSERT_EQ(report.failedFiles().size(), 1);
    // Each failed entry starts with the file's full path followed by ": ".
    EXPECT_TRUE(report.failedFiles().first().startsWith(doomed + QStringLiteral(": ")))
        << report.failedFiles().first().toStdString();
    EXPECT_EQ(report.notes(), std::optional<QString>(QStringLiteral("Some files failed during upload")));
}

TEST_F(DriveFolderPipelineTest, ASubfolderCreationThatFailsOnceOnAServerErrorIsTriedAgain)
{
    write(QStringLiteral("a.txt"), "a");
    ASSERT_TRUE(backUp().state->failures().empty());
    write(QStringLiteral("sub/b.txt"), "bb");
    // Only the first folder creation gets a 503. The test expects the run to create "sub" on a
    // second attempt and upload b.txt into it, with no failure left.
    failNext(QStringLiteral("POST"), QStringLiteral("/drive/v3/files"), 503, 1);

    const Outcome outcome = backUp();

    EXPECT_TRUE(outcome.failed.isEmpty()) << outcome.failed.join(u' ').toStdString();
    EXPECT_TRUE(outcome.state->failures().empty());
    EXPECT_TRUE(remoteTree().contains(QStringLiteral("TarnwickBackup/Documents/sub/b.txt")));
}

TEST_F(DriveFolderPipelineTest, ABackedUpFolderWhoseCreationFailsOnceOnAServerErrorIsTriedAgain)
{
    write(QStringLiteral("a.txt"), "a");
    ASSERT_TRUE(backUp().state->failures().empty());
    // The backed-up folder itself must now be recreated, and the single 503 below hits that
    // creation.
    deleteRemoteFolder();
    // The folder is made again, and the first attempt meets a server error.
    failNext(QStringLiteral("POST"), QStringLiteral("/drive/v3/files"), 503, 1);

    const Outcome outcome = backUp();

    EXPECT_TRUE(outcome.failed.isEmpty()) << outcome.failed.join(u' ').toStdString();
    EXPECT_TRUE(outcome.state->failures().empty());
    // Exactly one Documents folder afterwards: the retried creation did not leave a duplicate.
    EXPECT_EQ(remoteTree(),
        (QSet<QString> { "TarnwickBackup/", "TarnwickBackup/Documents/", "TarnwickBackup/Documents/a.txt" }));
}

TEST_F(DriveFolderPipelineTest, AFolderSearchDriveDidNotAnswerFailsTheFolderAndCreatesNothing)
{
    write(QStringLiteral("a.txt"), "a");
    // The backup root first, so that only the backed-up folder's own search meets the outage.
    runTask(manager->ensureTarnwickRoot(tokens));
    const int creations = requests(QStringLiteral("drive.files.create"));
    // Every listing from here on fails with 500.
    failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files"), 500, -1);

    const Outcome outcome = backUp();

    // The backed-up folder itself is the one failure. Without an answer from the search it cannot
    // know whether the folder exists, so it creates none and uploads nothing.
    EXPECT_EQ(outcome.failed, QStringList { root });
    ASSERT_EQ(outcome.state->failures().size(), 1u);
    EXPECT_EQ(requests(QStringLiteral("drive.files.create")), creations) << "no second folder of the same name";
    EXPECT_EQ(uploadsStarted(), 0);
}

TEST_F(DriveFolderPipelineTest, MissingFoldersAndUnreadableFilesAreFailuresWithTheirPath)
{
    const Outcome missing = [&] {
        Outcome result;
        result.state = std::make_shared<UploadSessionState>();
        QStringList failed;
        runTask(manager->uploadFolder(
            QUrl::fromLocalFile(root + QStringLiteral("/nope")), std::nullopt, tokens, 4, std::nullopt, {},
            [&](const UploadResult& r) {
                if (const auto* f = std::get_if<UploadResult::Failed>(&r.value))
                    failed.append(f->errorDescription);
            },
            false, std::nullopt, result.state, std::nullopt, std::nullopt));
        result.failed = failed;
        return result;
    }();
    // A path that does not exist fails before anything is asked of Drive, with this description
    // and one recorded failure.
    EXPECT_EQ(missing.failed, QStringList { QStringLiteral("Not a directory") });
    EXPECT_EQ(missing.state->failures().size(), 1u);
    EXPECT_EQ(requests(QStringLiteral("drive.files.list")), 0) << "nothing is asked of Drive";

    // A superuser can read a file with mode 0, so the unreadable case cannot be produced.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not keep root from reading a file";
    write(QStringLiteral("readable.txt"), "fine");
    write(QStringLiteral("private.txt"), "locked");
    const QString locked = root + QStringLiteral("/private.txt");
    ASSERT_EQ(::chmod(locked.toLocal8Bit().constData(), 0), 0);
    const Outcome outcome = backUp();
    ::chmod(locked.toLocal8Bit().constData(), 0644);
    EXPECT_EQ(outcome.failed, QStringList { locked });
    // The readable file still goes up beside the one that failed.
    EXPECT_EQ(outcome.state->success(), 1);
    EXPECT_EQ(sleeper.sleeps().size(), 0u) << "an unreadable file is not retried";
}

TEST_F(DriveFolderPipelineTest, OnlyAnUnusableSessionAsksForSignInAgain)
{
    struct Case {
        const char* name;
        Error error;
        bool asks;
    };
    // A 403 asks again whatever its domain, and so do a 401 and a missing-scope error alone. A
    // missing-scope error that also mentions quotaExceeded does not ask, and neither does a 503.
    const std::vector<Case> cases {
        { "a 403 of any domain", Error(QStringLiteral("Elsewhere"), 403, QStringLiteral("refused")), true },
        { "unauthorized", Error(QStringLiteral("Tarnwick"), 401, QStringLiteral("Unauthorized")), true },
        { "missing scopes", Error(QStringLiteral("X"), 1, QStringLiteral("insufficientScope")), true },
        { "scopes and quota", Error(QStringLiteral("X"), 1, QStringLiteral("insufficientScope quotaExceeded")), false },
        { "a server error", Error(QStringLiteral("X"), 503, QStringLiteral("Server error")), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->setShowReauthModal(false);
        runTask(manager->handleUploadError(std::make_exception_ptr(c.error)));
        // The flag is set asynchronously, so the test waits up to 2000 ms where it expects the
        // flag and only 50 ms where it expects it to stay false.
        DriveUploadTest::processEventsUntil([&] { return manager->showReauthModal(); }, c.asks ? 2000 : 50);
        EXPECT_EQ(manager->showReauthModal(), c.asks);
    }

    // In headless mode a 401 is logged and no sign-in sheet is requested.
    isHeadlessMode = true;
    manager->setShowReauthModal(false);
    runTask(manager->handleUploadError(
        std::make_exception_ptr(Error(QStringLiteral("Tarnwick"), 401, QStringLiteral("Unauthorized")))));
    DriveUploadTest::processEventsUntil(
        [] { return loggedText().contains(QStringLiteral("Headless mode detected during fatal auth error")); });
    isHeadlessMode = false;
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Headless mode detected during fatal auth error")));
    EXPECT_FALSE(manager->showReauthModal()) << "nobody could see the sheet";
}

} // namespace
} // namespace tarnwick::test
