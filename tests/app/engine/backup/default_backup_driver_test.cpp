// The backup driver over the in-memory mock account: the backup root folder, the single-file upload with its skip,
// re-link and retry rules, and the directory walk.

#include "mock_storage_driver.h"

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/drive_backup_root.h"
#include "app/engine/backup/upload_checks.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/backup_constants.h"
#include "core/local_file_stat.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/storage_error.h"
#include "tests/support/raw_named_files.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

std::exception_ptr tarnwickError(TarnwickErrorCode code)
{
    return std::make_exception_ptr(makeTarnwickError(code, QStringLiteral("refused")));
}

std::optional<int> errorCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& error) {
        return error.code();
    }
    return std::nullopt;
}

TEST(BackupRootFolder, FollowsTheStoredIdThenTheNameThenCreates)
{
    struct Case {
        const char* name;
        StorageProviderIdentifier provider;
        bool storedRoot;
        std::exception_ptr listFailure;
        bool existingByName;
        bool expectCreated;
        std::optional<int> expectErrorCode;
    };
    const std::vector<Case> cases {
        { "dropbox finds .tarnwick", StorageProviderIdentifier::dropbox, false, nullptr, true, false, std::nullopt },
        { "dropbox creates .tarnwick", StorageProviderIdentifier::dropbox, false, nullptr, false, true, std::nullopt },
        { "box keeps a stored root that lists", StorageProviderIdentifier::box, true, nullptr, false, false,
            std::nullopt },
        { "box stored root gone (Tarnwick 404)", StorageProviderIdentifier::box, true,
            tarnwickError(TarnwickErrorCode::notFound), false, true, std::nullopt },
        { "box stored root refused (Tarnwick 401)", StorageProviderIdentifier::box, true,
            tarnwickError(TarnwickErrorCode::unauthorized), false, false, 401 },
        { "box stored root StorageError", StorageProviderIdentifier::box, true,
            std::make_exception_ptr(StorageError::notFound()), false, false, int(StorageError::Case::notFound) },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto driver = std::make_shared<MockStorageDriver>(testCase.provider);
        if (testCase.storedRoot)
            driver->storedRootID = runTask(driver->mock.createFolder(QStringLiteral("Box backup"), {}, nullptr));
        std::optional<QString> existing;
        if (testCase.existingByName)
            existing = runTask(driver->mock.createFolder(QStringLiteral(".tarnwick"), {}, nullptr));
        driver->listFailure = testCase.listFailure;
        DefaultBackupDriver backupDriver(driver);

        std::optional<QString> root;
        const std::optional<int> code = errorCode([&] { root = runTask(backupDriver.ensureRootFolder()); });
        EXPECT_EQ(code, testCase.expectErrorCode);
        EXPECT_EQ(driver->createdFolders.contains(QStringLiteral(".tarnwick")), testCase.expectCreated);
        if (testCase.expectErrorCode)
            continue;
        if (testCase.storedRoot && !testCase.listFailure)
            EXPECT_EQ(root, driver->storedRootID);
        else if (existing)
            EXPECT_EQ(root, existing);
        else
            EXPECT_EQ(driver->childNames(std::nullopt).count(QStringLiteral(".tarnwick")), 1);
    }
}

TEST(BackupRootFolder, SignedOutFailsToEnsureButFindsNothing)
{
    auto driver = std::make_shared<MockStorageDriver>();
    driver->signedIn = false;
    DefaultBackupDriver backupDriver(driver);
    try {
        runTask(backupDriver.ensureRootFolder());
        ADD_FAILURE() << "signed out must fail";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 401);
        EXPECT_EQ(error.description(), QStringLiteral("Not authenticated"));
    }
    EXPECT_EQ(runTask(backupDriver.findBackupRootFolderID()), std::nullopt);
    EXPECT_TRUE(driver->createdFolders.isEmpty());
}

TEST(BackupRootFolder, GoogleDriveAsksTheUploadManagerOnly)
{
    auto driver = std::make_shared<MockStorageDriver>(StorageProviderIdentifier::googleDrive);
    driver->storedRootID = QStringLiteral("never-asked");
    DefaultBackupDriver backupDriver(driver);
    EXPECT_EQ(errorCode([&] { runTask(backupDriver.ensureRootFolder()); }), 501);

    DriveBackupRoot::install(
        [](std::shared_ptr<TokenProvider>) -> QCoro::Task<QString> { co_return QStringLiteral("drive-root"); });
    EXPECT_EQ(runTask(backupDriver.ensureRootFolder()), QStringLiteral("drive-root"));
    DriveBackupRoot::install({});
    EXPECT_TRUE(driver->createdFolders.isEmpty());
}

TEST(BackupDriverDelete, DriveRefusesAnIdThatIsNoPlainId)
{
    auto driver = std::make_shared<MockStorageDriver>(StorageProviderIdentifier::googleDrive);
    DefaultBackupDriver backupDriver(driver);
    for (const QString& id : { QStringLiteral("a/../b"), QStringLiteral("x?y"), QStringLiteral("") }) {
        SCOPED_TRACE(id.toStdString());
        try {
            runTask(backupDriver.deleteItem(id));
            ADD_FAILURE() << "must be refused";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), 400);
            EXPECT_EQ(error.description(), QStringLiteral("Invalid folder ID"));
        }
    }
}

TEST(UploadChecks, NotFoundErrorsAreRecognisedAtAnyDepth)
{
    const Error wrapped(QStringLiteral("Other"), 7, QStringLiteral("outer"),
        std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::notFound, QStringLiteral("gone"))));
    EXPECT_TRUE(isRemoteNotFoundError(std::make_exception_ptr(TarnwickError::fileNotFound())));
    EXPECT_TRUE(isRemoteNotFoundError(tarnwickError(TarnwickErrorCode::notFound)));
    EXPECT_TRUE(isRemoteNotFoundError(std::make_exception_ptr(wrapped)));
    EXPECT_FALSE(isRemoteNotFoundError(tarnwickError(TarnwickErrorCode::unauthorized)));
    EXPECT_FALSE(isRemoteNotFoundError(std::make_exception_ptr(StorageError::notFound())));
    EXPECT_EQ(encryptedTempFileName(QStringLiteral("/a"), QStringLiteral("r")).size(), 20);
    EXPECT_TRUE(encryptedTempFileName(QStringLiteral("/a"), QStringLiteral("r")).endsWith(QStringLiteral(".enc")));
}

class BackupDriverUpload : public ::testing::Test {
protected:
    BackupDriverUpload()
    {
        root = runTask(driver->mock.createFolder(QStringLiteral(".tarnwick"), {}, nullptr));
        parent = runTask(driver->mock.createFolder(QStringLiteral("Folder"), root, nullptr));
    }

    QString write(const QString& name, const QByteArray& contents = "hello")
    {
        const QString path = folder.path() + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
        return path;
    }

    static DefaultBackupDriver::ResourceValues valuesOf(const QString& path)
    {
        const LocalFileStat stat = *LocalFileStat::ofFile(path);
        return { false, true, stat.size, stat.modified() };
    }

    void upload(const QString& path, std::optional<DefaultBackupDriver::ResourceValues> values = std::nullopt)
    {
        if (!values)
            values = valuesOf(path);
        runTask(backupDriver.uploadFile(
            path, values, parent, folder.path(), root, { QStringLiteral(".ds_store") },
            std::make_shared<MockTokenProvider>(), [this](const ProgressEvent& event) { events.push_back(event); },
            state));
        FileMappingStore::shared().waitForBackgroundTasks();
    }

    std::optional<FileMapping> row(const QString& path)
    {
        std::optional<FileMapping> found;
        FileMappingDatabase* database = FileMappingStore::shared().db();
        database->readQueue().sync([&] {
            found = database->fetchMapping(FileMappingStore::activeVaultUID(), FileMappingStore::canonicalPath(path),
                FileMappingStore::canonicalPath(folder.path()), root);
        });
        return found;
    }

    QTemporaryDir folder;
    std::shared_ptr<MockStorageDriver> driver = std::make_shared<MockStorageDriver>();
    DefaultBackupDriver backupDriver { driver };
    std::shared_ptr<UploadSessionState> state = std::make_shared<UploadSessionState>();
    std::vector<ProgressEvent> events;
    QString root;
    QString parent;
};

TEST_F(BackupDriverUpload, IgnoredNamesLeaveNoTrace)
{
    upload(write(QStringLiteral(".DS_Store")));
    upload(write(QStringLiteral(".DS_Store.bak")));
    ASSERT_EQ(driver->uploads.size(), 1u);
    EXPECT_EQ(driver->uploads[0].name, QStringLiteral(".DS_Store.bak"));
    EXPECT_EQ(state->completed(), 1);
}

TEST_F(BackupDriverUpload, UnchangedFileIsSkippedAndAChangedOneReplacesItsRemoteCopy)
{
    const QString path = write(QStringLiteral("notes.txt"), "first");
    upload(path);
    ASSERT_EQ(driver->uploads.size(), 1u);
    const std::optional<FileMapping> first = row(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->providerID, QStringLiteral("dropbox"));
    EXPECT_EQ(first->lastUploadedSize, 5);

    DefaultBackupDriver::ResourceValues nearlySame = valuesOf(path);
    nearlySame.modificationDate = nearlySame.modificationDate->addMSecs(500);
    upload(path, nearlySame);
    EXPECT_EQ(driver->uploads.size(), 1u);
    EXPECT_EQ(state->unchanged(), 1);
    EXPECT_EQ(state->success(), 1);
    EXPECT_EQ(state->completed(), 2);
    EXPECT_TRUE(std::holds_alternative<ProgressEvent::FileSkipped>(events.back().value));

    DefaultBackupDriver::ResourceValues changed = valuesOf(path);
    changed.modificationDate = changed.modificationDate->addSecs(1);
    upload(path, changed);
    ASSERT_EQ(driver->uploads.size(), 2u);
    EXPECT_EQ(driver->uploads[1].existingFileID, first->driveFileID);

    // Without the listing's values a file is never taken for unchanged; its row records the size and time read as
    // it went up.
    upload(path, DefaultBackupDriver::ResourceValues {});
    EXPECT_EQ(driver->uploads.size(), 3u);
    EXPECT_EQ(row(path)->lastUploadedSize, 5);
    EXPECT_EQ(row(path)->lastUploadedMTime, valuesOf(path).modificationDate);
}

TEST_F(BackupDriverUpload, OnlyACheckThatSaysGoneDropsTheRecordOfAnUnchangedFile)
{
    struct Case {
        const char* name;
        std::exception_ptr checkFailure;
        bool sentAgain;
    };
    const std::vector<Case> cases {
        { "no answer", std::make_exception_ptr(TarnwickError::networkFailure(QStringLiteral("503"))), false },
        { "refused token", tarnwickError(TarnwickErrorCode::unauthorized), false },
        { "not found", tarnwickError(TarnwickErrorCode::notFound), true },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString path = write(QString::fromLatin1(testCase.name) + QStringLiteral(".txt"));
        upload(path);
        const size_t uploadsBefore = driver->uploads.size();
        const QString recorded = row(path)->driveFileID;

        driver->validateFailure = testCase.checkFailure;
        upload(path);
        EXPECT_EQ(driver->uploads.size() - uploadsBefore, testCase.sentAgain ? 1u : 0u);
        if (!testCase.sentAgain) {
            EXPECT_EQ(row(path)->driveFileID, recorded);
        }
    }
}

TEST_F(BackupDriverUpload, LostRemoteCopyIsRelinkedByName)
{
    const QString path = write(QStringLiteral("report.pdf"));
    upload(path);
    const QString firstID = row(path)->driveFileID;
    runTask(driver->mock.deleteItem(firstID, nullptr));
    const QString sameName = runTask(driver->mock.uploadFile(path, parent, nullptr, {}, {}, {}, {}));

    upload(path);
    ASSERT_EQ(driver->uploads.size(), 2u);
    EXPECT_EQ(driver->uploads[1].existingFileID, sameName);
    EXPECT_EQ(row(path)->driveFileID, sameName);
}

TEST_F(BackupDriverUpload, ANameSearchWithoutAnAnswerFailsTheFileAndMakesNoSecondCopy)
{
    const QString path = write(QStringLiteral("minutes.txt"));
    upload(path);
    const QString backedUp = row(path)->driveFileID;
    // The mapping is lost: only the name search can find the backed-up copy.
    FileMappingStore::shared().removeMapping(
        FileMappingStore::canonicalPath(path), FileMappingStore::canonicalPath(folder.path()), root, false);
    FileMappingStore::shared().waitForBackgroundTasks();

    driver->findChildFailure = std::make_exception_ptr(TarnwickError::networkFailure(QStringLiteral("503")));
    upload(path);
    EXPECT_EQ(driver->uploads.size(), 1u) << "nothing is sent over a search that got no answer";
    ASSERT_EQ(state->failures().size(), 1u);
    EXPECT_EQ(state->failures()[0].fileURL.toLocalFile(), path);
    EXPECT_TRUE(std::holds_alternative<ProgressEvent::FileFailed>(events.back().value));
    EXPECT_FALSE(row(path).has_value());

    // The next run's search answers: the file goes up over the copy it found.
    upload(path);
    ASSERT_EQ(driver->uploads.size(), 2u);
    EXPECT_EQ(driver->uploads[1].existingFileID, backedUp);
    EXPECT_EQ(row(path)->driveFileID, backedUp);
    EXPECT_EQ(driver->childNames(parent), QStringList { QStringLiteral("minutes.txt") });
}

TEST_F(BackupDriverUpload, StaleMappingIsRetriedOnceThroughTheNameSearch)
{
    const QString path = write(QStringLiteral("data.bin"));
    upload(path);
    const QString firstID = row(path)->driveFileID;
    DefaultBackupDriver::ResourceValues changed = valuesOf(path);
    changed.modificationDate = changed.modificationDate->addSecs(5);

    // The remote copy vanishes between the check and the upload: one retry as a new file.
    driver->uploadFailure = std::make_exception_ptr(TarnwickError::fileNotFound());
    driver->uploadFailuresLeft = 1;
    runTask(driver->mock.deleteItem(firstID, nullptr));
    runTask(driver->mock.uploadFile(path, QStringLiteral("elsewhere"), nullptr, {}, firstID, {}, {}));
    upload(path, changed);
    ASSERT_EQ(driver->uploads.size(), 3u);
    EXPECT_EQ(driver->uploads[1].existingFileID, firstID);
    EXPECT_EQ(driver->uploads[2].existingFileID, std::nullopt);
    EXPECT_EQ(state->failures().size(), 0u);

    // A second not-found is the file's failure; there is no third attempt.
    const QString secondID = row(path)->driveFileID;
    changed.modificationDate = changed.modificationDate->addSecs(5);
    driver->uploadFailuresLeft = 2;
    upload(path, changed);
    EXPECT_EQ(driver->uploads.size(), 5u);
    EXPECT_EQ(driver->uploads[3].existingFileID, secondID);
    ASSERT_EQ(state->failures().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ProgressEvent::FileFailed>(events.back().value));
}

TEST_F(BackupDriverUpload, FailureIsCountedWithTheFileSize)
{
    driver->uploadFailure = std::make_exception_ptr(TarnwickError::networkFailure(QStringLiteral("offline")));
    driver->uploadFailuresLeft = 1;
    const QString path = write(QStringLiteral("big.dat"), QByteArray(1000, 'x'));
    upload(path);
    ASSERT_EQ(state->failures().size(), 1u);
    EXPECT_EQ(state->failures()[0].fileURL.toLocalFile(), path);
    EXPECT_EQ(state->uploadedBytes(), 1000);
    EXPECT_EQ(state->completed(), 1);
    EXPECT_FALSE(row(path).has_value());
}

// The time-out counts from the upload's last progress, not from its start.
TEST_F(BackupDriverUpload, AnUploadFailsOnlyAfterGoingItsTimeOutWithoutProgress)
{
    using namespace std::chrono_literals;
    const std::chrono::milliseconds usualTimeout = DefaultBackupDriver::uploadTimeout;
    DefaultBackupDriver::uploadTimeout = 500ms;
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> pauses;
        bool succeeds;
    };
    const std::vector<Case> cases {
        { "steady progress for three times the time-out", std::vector<std::chrono::milliseconds>(15, 100ms), true },
        { "progress, then none for longer than the time-out", { 100ms, 100ms, 3000ms }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->uploadPauses = c.pauses;
        state = std::make_shared<UploadSessionState>();
        upload(write(QString::fromLatin1(c.name)));
        if (c.succeeds) {
            EXPECT_EQ(state->success(), 1);
            EXPECT_TRUE(state->failures().empty());
        } else {
            ASSERT_EQ(state->failures().size(), 1u);
            const QString error = describeException(state->failures().front().error);
            EXPECT_TRUE(error.endsWith(QStringLiteral("Upload timeout - no completion after 0.5s")))
                << error.toStdString();
        }
    }
    DefaultBackupDriver::uploadTimeout = usualTimeout;
}

class BackupDriverWalk : public BackupDriverUpload {
protected:
    void walk(std::optional<QString> folderID = std::nullopt)
    {
        runTask(backupDriver.processDirectory(folder.path(), parent, folder.path(), root,
            { QStringLiteral("node_modules") }, std::make_shared<MockTokenProvider>(), {}, state, std::move(folderID)));
        FileMappingStore::shared().waitForBackgroundTasks();
    }
};

TEST_F(BackupDriverWalk, BacksUpTheTreeLeavingOutIgnoredAndHiddenEntries)
{
    BackupConstants::sharedDefaults().setValue(QStringLiteral("app.dropbox.parallelTransferLimit"), 10);
    for (int index = 0; index < 25; ++index)
        write(QStringLiteral("small-%1.txt").arg(index));
    write(QStringLiteral("large.bin"), QByteArray(4'194'304, 'l'));
    write(QStringLiteral("sub/inner.txt"));
    write(QStringLiteral("Node_Modules/skipped.js"));
    write(QStringLiteral("node_modules_old/kept.js"));
    write(QStringLiteral(".hidden/secret.txt"));
    write(QStringLiteral(".profile"));

    walk(parent);
    EXPECT_EQ(driver->uploads.size(), 28u);
    EXPECT_EQ(state->success(), 28);
    EXPECT_TRUE(state->failures().empty());
    EXPECT_EQ(driver->childNames(parent).filter(QStringLiteral("node_modules"), Qt::CaseInsensitive),
        QStringList { QStringLiteral("node_modules_old") });
    EXPECT_FALSE(driver->childNames(parent).contains(QStringLiteral(".hidden")));

    // Existing remote folders are reused on the next walk.
    walk(parent);
    EXPECT_EQ(driver->createdFolders.count(QStringLiteral("sub")), 1);
    EXPECT_EQ(state->unchanged(), 28);
}

TEST_F(BackupDriverWalk, SubtreeThatCannotGetItsRemoteFolderCountsAsFailed)
{
    write(QStringLiteral("a.txt"));
    write(QStringLiteral("broken/lost.txt"));
    write(QStringLiteral("fine/kept.txt"));
    driver->failingFolderNames << QStringLiteral("broken");

    walk(parent);
    EXPECT_EQ(state->success(), 2);
    ASSERT_EQ(state->failures().size(), 1u);
    EXPECT_EQ(state->failures()[0].fileURL.toLocalFile(), folder.path() + QStringLiteral("/broken"));
}

// A file whose name is not UTF-8 fails, and a folder so named fails once with its subtree; nothing is read or sent
// under the lossy name, which here is the name of another file that goes up once.
TEST_F(BackupDriverWalk, ANameThatIsNotUtf8IsReportedAndNothingGoesUpUnderItsLossyName)
{
    RawNamedFiles rawNamed;
    write(QStringLiteral("letter.txt"));
    write(QStringLiteral("caf\uFFFD-latin1.txt"), "a file of that very name");
    rawNamed.write(folder.path(), "caf\xe9-latin1.txt", "Latin-1 name");
    rawNamed.write(folder.path(), "\xe9t\xe9/inside.txt", "below a Latin-1 folder");

    walk(parent);
    QStringList uploaded;
    for (const MockStorageDriver::Upload& upload : driver->uploads)
        uploaded << upload.name;
    uploaded.sort();
    EXPECT_EQ(uploaded, QStringList({ QStringLiteral("caf\uFFFD-latin1.txt"), QStringLiteral("letter.txt") }));
    EXPECT_TRUE(driver->createdFolders.isEmpty()) << driver->createdFolders.join(u',').toStdString();
    EXPECT_EQ(state->success(), 2);
    QStringList failed;
    for (const UploadSessionState::Failure& failure : state->failures())
        failed << failure.fileURL.toLocalFile() + QStringLiteral(": ") + describeException(failure.error);
    failed.sort();
    const QString rename
        = QStringLiteral(" name is not valid UTF-8, so it cannot be stored in the cloud; rename it to back it up");
    EXPECT_EQ(failed,
        QStringList({ folder.path() + QStringLiteral("/\\xE9t\\xE9: the folder") + rename,
            folder.path() + QStringLiteral("/caf\\xE9-latin1.txt: the file") + rename }));
}

TEST(BackupDriverSizes, ThresholdsAndBatchesFollowTheSettings)
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    EXPECT_EQ(DefaultBackupDriver::largeFileThreshold(StorageProviderIdentifier::dropbox), 4'194'304);
    EXPECT_EQ(DefaultBackupDriver::largeFileThreshold(StorageProviderIdentifier::googleDrive), 262'144);
    defaults.remove(QStringLiteral("app.box.largeFileThresholdMB"));
    EXPECT_EQ(DefaultBackupDriver::largeFileThreshold(StorageProviderIdentifier::box), 52'428'800);
    defaults.setValue(QStringLiteral("app.box.largeFileThresholdMB"), 10);
    EXPECT_EQ(DefaultBackupDriver::largeFileThreshold(StorageProviderIdentifier::box), 20 * 1'048'576);
    defaults.setValue(QStringLiteral("app.box.largeFileThresholdMB"), 500);
    EXPECT_EQ(DefaultBackupDriver::largeFileThreshold(StorageProviderIdentifier::box), 100 * 1'048'576);
    defaults.remove(QStringLiteral("app.box.largeFileThresholdMB"));
    EXPECT_EQ(DefaultBackupDriver::smallFileBatchSize(StorageProviderIdentifier::googleDrive), 4);
}

} // namespace
} // namespace tarnwick::test
