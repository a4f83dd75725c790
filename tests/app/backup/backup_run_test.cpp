// A foreground run from its decision to its reset: the refusals (busy, every folder needing Restore Access, no
// folders, the lock held elsewhere, no driver), a scheduled request that comes before the folder list, the
// short-circuit, the re-analysis after a remote folder vanished, and the upload with its outcome, progress and
// last-backup dates.

#include "backup_test_support.h"

#include "app/backup/backup_view_model.h"
#include "app/engine/backup/missing_backup_folder.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/services/backup_constants.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/no_folders_report.h"
#include "core/reports/restore_access_report_formatting.h"
#include "core/scheduler/scheduler_preference_keys.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// One account, one view model and the folders of a case.
struct RunScenario {
    // Runs resolveDrivers to completion before returning, so every case arranges its folders
    // against a model whose driver lookup has already finished.
    RunScenario()
    {
        model = std::make_unique<BackupViewModel>(env.services());
        runTask(model->resolveDrivers());
    }

    // Creates a real folder with the given files (a.txt and b.txt unless told otherwise) and
    // registers it with the model. The returned path is the canonical one from makeFolder, which
    // is the key later assertions compare against.
    QString add(const QString& name, const QStringList& files = { QStringLiteral("a.txt"), QStringLiteral("b.txt") })
    {
        const QString path = env.makeFolder(name, files);
        model->addFolder(path);
        return path;
    }

    // Rows as an earlier run left them: the folder's own row and one per file, all matching the files on disk.
    void markBackedUp(const QString& folder)
    {
        // The fake driver finds or creates the backup root in the fake storage, and the folder's
        // node is then created beneath it.
        const QString root = runTask(env.backupDriver->ensureRootFolder());
        const QString remote = env.storage->add(QFileInfo(folder).fileName(), root);
        // Every row uses the legacy vault UID and the clock's current time, and the remote ids
        // point at the node created just above.
        std::vector<FileMapping> rows { FileMapping(FileMapping::legacyVaultUID, folder, folder, root, remote,
            QStringLiteral("google_drive"), env.clock.now(), std::nullopt, true, 0, std::nullopt, std::nullopt,
            std::nullopt, false) };
        // Only top-level files get rows. Each carries the size and UTC modification time read from
        // disk, so the manual run in AManualRunWithNothingToDoSaysSoAndReleasesTheLock counts both
        // files as unchanged. A file's remote id is simply the folder's id followed by the file
        // name.
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            rows.push_back(FileMapping(FileMapping::legacyVaultUID, file.filePath(), folder, root,
                remote + file.fileName(), QStringLiteral("google_drive"), env.clock.now(), std::nullopt, false,
                file.size(), file.lastModified().toUTC(), std::nullopt, std::nullopt, false));
        }
        // Awaited so the rows are in the store before the test starts a run.
        runTask(env.store->saveAll(std::move(rows)));
        // Kept so a test can delete exactly this remote folder later.
        folderRemote.insert(folder, remote);
    }

    // Replaces the environment's onDriveUpload with a handler that reports every file of an
    // uploaded folder as either succeeded or failed.
    void pipelineUploads(bool succeeds) { env.pipelineUploads(succeeds); }

    // A case that took the lock as another process releases it here, so a scenario built
    // afterwards in the same test process can acquire it again.
    ~RunScenario()
    {
        if (otherProcessLock)
            otherProcessLock->release();
    }

    TestBackupEnvironment env;
    std::unique_ptr<BackupViewModel> model;
    // Maps a local canonical folder path to its remote folder id; filled only by markBackedUp.
    QHash<QString, QString> folderRemote;
    // Holds the lock file the way another process would.
    std::unique_ptr<BackupLock> otherProcessLock;
};

// Each case arranges one reason a run must not proceed. Afterwards nothing may be uploaded and
// isUploading must be unchanged. Only the Restore Access and no-folders cases write a report, and
// the toast is empty for the scheduled cases.
TEST(BackupRun, RefusesWithoutTouchingTheLockWhenItMayNotRun)
{
    struct Case {
        const char* name;
        bool isScheduled;
        std::function<void(RunScenario&)> arrange;
        QString toast;
        // What the notes of the one report written say; no report when null.
        bool (*reportSays)(const std::optional<QString>&);
    };
    const std::vector<Case> cases {
        { "busy, manual", false,
            [](RunScenario& s) {
                s.add(QStringLiteral("Docs"));
                // Marks a run as already in progress. The manual case expects a toast; the
                // scheduled one below stays silent.
                s.model->setIsUploading(true);
            },
            QStringLiteral("Backup is already running."), nullptr },
        { "busy, scheduled", true,
            [](RunScenario& s) {
                s.add(QStringLiteral("Docs"));
                s.model->setIsUploading(true);
            },
            QString(), nullptr },
        { "every folder needs Restore Access", true,
            [](RunScenario& s) {
                const QString path = s.add(QStringLiteral("Docs"));
                // With every permission removed, reloadFolders can flag the folder for access
                // renewal. Permissions are given back right after the reload, and the flag from
                // that reload is what the run then sees.
                QFile::setPermissions(path, QFileDevice::Permissions());
                s.model->reloadFolders();
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            },
            QStringLiteral("Backup skipped \u2014 restore folder access in Tarnwick."),
            &RestoreAccessReportFormatting::isAllSkipped },
        { "no folders, scheduled", true, [](RunScenario&) {}, QString(), &NoFoldersReport::isNoFolders },
        { "the lock is held elsewhere", false,
            [](RunScenario& s) {
                s.add(QStringLiteral("Docs"));
                // A second lock object on the same lock file; once it holds the lock, the model's
                // own lock finds it taken.
                s.otherProcessLock = std::make_unique<BackupLock>([](std::chrono::milliseconds) {});
                ASSERT_TRUE(s.otherProcessLock->acquire(0));
            },
            QStringLiteral(
                "Backup is already running. Quit Tarnwick Helper or any other Tarnwick window and try again."),
            nullptr },
    };
    // Each case gets a fresh scenario, so the lock, reports and folders never leak from one case
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunScenario s;
        c.arrange(s);
        // Checks whether removing the permissions actually produced a folder needing renewal.
        const bool renewalCase = std::any_of(s.model->backupItems().cbegin(), s.model->backupItems().cend(),
            [](const BackupItem& item) { return item.needsAccessRenewal; });
        // The Restore Access case means something only if a folder was flagged, so it is skipped
        // rather than failed when none was.
        if (QString(c.name) == QLatin1String("every folder needs Restore Access") && !renewalCase)
            continue; // root can read every folder
        // Taken before the run, because the busy cases start with isUploading true and a refusal
        // must leave it as it was.
        const bool wasUploading = s.model->isUploading();
        runTask(s.model->runBackup(c.isScheduled));
        EXPECT_EQ(s.env.messages.message(), c.toast);
        // Gives a report written after the run returns time to land before the reports are
        // counted.
        QTest::qWait(20);
        ASSERT_EQ(s.env.reports->reports().size(), c.reportSays ? 1 : 0);
        EXPECT_TRUE(s.env.uploadedFolders.isEmpty());
        EXPECT_EQ(s.model->isUploading(), wasUploading);
        if (c.reportSays) {
            const BackupReport report = s.env.reports->reports().first();
            EXPECT_TRUE(c.reportSays(report.notes()));
            // The report belongs to the active vault, not to the legacy vault UID used for the
            // stored rows.
            EXPECT_EQ(report.vaultUID(), FileMappingStore::activeVaultUID());
            // When a toast is expected, the posted notification must carry exactly its text. The
            // no-folders case posts none.
            EXPECT_EQ(s.env.notifications, c.toast.isEmpty() ? QStringList() : QStringList { c.toast });
        }
    }
}

// A scheduled request handed over while the screen still loads its folders is decided on the list once it is in,
// never on the empty one: nothing is recorded or reported meanwhile, and the run then backs the folder up.
TEST(BackupRun, AScheduledRequestBeforeTheFoldersAreLoadedRunsOnceTheyAre)
{
    RunScenario s;
    const QString docs = s.env.makeFolder(QStringLiteral("Docs"), { QStringLiteral("a.txt") });
    // Saved only as a bookmark, not added through the model, so the folder appears only once
    // loadFolders reads the bookmarks.
    ASSERT_TRUE(s.env.services().saveBookmark(docs, FileMapping::legacyVaultUID));
    s.pipelineUploads(true);
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    // Cleared so the test can see whether the scheduled run recorded itself.
    defaults.remove(SchedulerPreferenceKeys::lastRunTimestamp);
    // Precondition: the request must arrive while the list is still empty and loading.
    ASSERT_TRUE(s.model->isLoadingBookmarks());

    s.model->startScheduledBackupInForeground();
    // Still absent, which shows the request was not decided on the empty list.
    EXPECT_FALSE(defaults.contains(SchedulerPreferenceKeys::lastRunTimestamp));

    // Loading the folders releases the held request. The run finishes later, so the test waits for
    // its report.
    runTask(s.model->loadFolders());
    ASSERT_TRUE(QTest::qWaitFor([&s] { return s.env.reports->reports().size() == 1; }, 5000));
    EXPECT_TRUE(s.env.reports->reports().first().success());
    EXPECT_EQ(s.env.uploadedFolders, QStringList { docs });
    EXPECT_TRUE(defaults.contains(SchedulerPreferenceKeys::lastRunTimestamp));
}

TEST(BackupRun, AManualRunWithNothingToDoSaysSoAndReleasesTheLock)
{
    RunScenario s;
    // With no folders at all a manual run only shows a toast. Unlike the scheduled no-folders
    // case, it writes no report.
    runTask(s.model->runBackup(false));
    EXPECT_EQ(s.env.messages.message(), QStringLiteral("All files are up to date."));
    EXPECT_TRUE(s.env.reports->reports().isEmpty());
    EXPECT_FALSE(s.model->isUploading());
    // Acquiring succeeds only if the run released the lock; the test then releases it again at
    // once.
    EXPECT_TRUE(s.env.lock.acquire(0));
    s.env.lock.release();

    const QString docs = s.add(QStringLiteral("Docs"));
    // A folder whose stored rows match the disk goes through the same short-circuit, but this time
    // a report is written.
    s.markBackedUp(docs);
    runTask(s.model->runBackup(false));
    EXPECT_EQ(s.env.messages.message(), QStringLiteral("All files are up to date."));
    // The store publishes its list on the next turn of the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&s] { return s.env.reports->reports().size() == 1; }, 10000));
    EXPECT_EQ(s.env.reports->reports().first().notes(), QStringLiteral("All files up to date"));
    // Two unchanged files: a.txt and b.txt from markBackedUp.
    EXPECT_EQ(s.env.reports->reports().first().unchangedFileCount(), 2);
    EXPECT_TRUE(s.env.uploadedFolders.isEmpty());
}

TEST(BackupRun, AVanishedRemoteFolderIsUploadedAgain)
{
    RunScenario s;
    const QString docs = s.add(QStringLiteral("Docs"));
    s.markBackedUp(docs);
    // The fake delete also removes every descendant, so the stored rows now point at nothing
    // remote.
    runTask(s.env.storage->deleteItem(s.folderRemote.value(docs), nullptr));
    s.pipelineUploads(true);
    runTask(s.model->runBackup(false));
    EXPECT_EQ(s.env.uploadedFolders, QStringList { docs });
    // 2 uploaded: the pipeline handler reports both files of Docs as succeeded.
    EXPECT_EQ(s.env.messages.message(), QStringLiteral("Backup finished \u2014 2 uploaded"));
}

TEST(BackupRun, ABackupRootDeletedInTheCloudIsBackedUpAgainUnderANewOne)
{
    RunScenario s;
    // With a root record, ensureRootFolder saves the root id in the mapping store and returns it
    // from there afterwards. The stale id therefore survives the cloud deletion below.
    s.env.backupDriver->rootRecord = s.env.store.get();
    const QString docs = s.add(QStringLiteral("Docs"));
    s.markBackedUp(docs);
    // Returns the recorded id, the same root that markBackedUp built the folder under.
    const QString gone = runTask(s.env.backupDriver->ensureRootFolder());
    runTask(s.env.storage->deleteItem(gone, nullptr));
    s.pipelineUploads(true);
    QStringList roots;
    // Wraps the pipeline handler to note each upload's root id. The old handler is captured by
    // value, so reassigning onDriveUpload does not make the lambda call itself.
    s.env.onDriveUpload = [&roots, uploads = s.env.onDriveUpload](const BackupServices::DriveFolderUpload& upload) {
        roots << upload.rootFolderID;
        uploads(upload);
    };

    runTask(s.model->runBackup(false));

    ASSERT_EQ(roots.size(), 1);
    // A different root shows the run detected the recorded one was gone and built a new one.
    EXPECT_NE(roots.first(), gone);
    EXPECT_TRUE(s.env.storage->contains(roots.first())) << "the files go under a root that exists";
    EXPECT_EQ(s.env.messages.message(), QStringLiteral("Backup finished \u2014 2 uploaded"));
}

TEST(BackupRun, AFolderOfTheListThatIsGoneIsNamedInTheReport)
{
    struct Case {
        const char* name;
        bool otherFolderChanged;
        qint64 uploaded;
    };
    // If Docs is already backed up, nothing else goes up (0). If Docs is new, its two files are
    // uploaded beside the missing folder (2).
    for (const Case& c : { Case { "nothing else to upload", false, 0 }, Case { "beside an upload", true, 2 } }) {
        SCOPED_TRACE(c.name);
        RunScenario s;
        const QString docs = s.add(QStringLiteral("Docs"));
        if (!c.otherFolderChanged)
            s.markBackedUp(docs);
        const QString gone = s.add(QStringLiteral("Gone"));
        // The folder stays in the model's list but no longer exists on disk.
        ASSERT_TRUE(QDir(gone).removeRecursively());
        s.pipelineUploads(true);

        runTask(s.model->runBackup(false));

        ASSERT_TRUE(QTest::qWaitFor([&s] { return s.env.reports->reports().size() == 1; }, 10000));
        const BackupReport report = s.env.reports->reports().first();
        // A missing folder makes the run unsuccessful even when every upload succeeded.
        EXPECT_FALSE(report.success());
        EXPECT_EQ(report.uploadedFileCount(), c.uploaded);
        // The only failed entry is Gone, in the form MissingBackupFolder::reportEntry produces.
        EXPECT_EQ(report.failedFiles(), QStringList { MissingBackupFolder::reportEntry(gone) });
        EXPECT_EQ(s.env.uploadedFolders, c.otherFolderChanged ? QStringList { docs } : QStringList {});
    }
}

TEST(BackupRun, UploadsReportProgressAndRecordTheFolderAsBackedUp)
{
    RunScenario s;
    const QString docs = s.add(QStringLiteral("Docs"));
    const QString photos = s.add(QStringLiteral("Photos"), { QStringLiteral("p.jpg") });
    s.pipelineUploads(true);
    int finished = 0;
    // Counts finish notifications; a single run must post exactly one.
    NotificationCenter::defaultCenter().observe(QString::fromLatin1(BackupViewModel::backupDidFinishNotification),
        s.model.get(), [&finished](const QVariantMap&) { ++finished; });
    QStringList statusesSeen;
    // Collects every status on each change, because the list is cleared at the end and its final
    // value alone would be empty.
    QObject::connect(s.model.get(), &BackupViewModel::fileStatusChanged, s.model.get(), [&] {
        for (const QString& status : s.model->fileStatus())
            statusesSeen.append(status);
    });

    runTask(s.model->runBackup(false));

    // Folders go up in the order they were added.
    EXPECT_EQ(s.env.uploadedFolders, (QStringList { docs, photos }));
    // 3 = the two files of Docs plus the one file of Photos.
    EXPECT_EQ(s.env.messages.message(), QStringLiteral("Backup finished \u2014 3 uploaded"));
    EXPECT_EQ(s.env.banners, QStringList { QStringLiteral("Backup successfully completed") });
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(QTest::qWaitFor([&s] { return s.env.reports->reports().size() == 1; }, 10000));
    EXPECT_TRUE(s.env.reports->reports().first().success());
    EXPECT_EQ(s.env.reports->reports().first().notes(), QStringLiteral("Manual Backup"));
    EXPECT_TRUE(s.model->lastBackupDates().contains(docs));
    EXPECT_TRUE(s.model->lastBackupDates().contains(photos));
    // The per-file texts reached the screen in batches and were cleared at the end.
    EXPECT_TRUE(statusesSeen.contains(QStringLiteral("checkmark.circle.fill")));
    EXPECT_TRUE(s.model->fileStatus().isEmpty());
    EXPECT_FALSE(s.model->isUploading());
    EXPECT_FALSE(s.model->hasActiveUploads());
    EXPECT_DOUBLE_EQ(s.model->overallProgress(), 1.0);
    // File start times are keyed by full file path and are still there after the run.
    EXPECT_TRUE(s.model->fileStartTimes().contains(docs + QStringLiteral("/a.txt")));
    // The drain waits 150 ms between passes and the monitor 500 ms between samples.
    EXPECT_NE(std::find(s.env.pauses.begin(), s.env.pauses.end(), std::chrono::milliseconds(150)), s.env.pauses.end());
    EXPECT_NE(std::find(s.env.pauses.begin(), s.env.pauses.end(), std::chrono::milliseconds(500)), s.env.pauses.end());
    EXPECT_TRUE(s.env.lock.acquire(0));
    s.env.lock.release();
}

TEST(BackupRun, AFolderWhoseEveryFileFailedIsNotBackedUp)
{
    RunScenario s;
    const QString docs = s.add(QStringLiteral("Docs"));
    // Every file fails: the toast reads 0 uploaded, 2 failed, and the run is not a success.
    s.pipelineUploads(false);
    runTask(s.model->runBackup(false));
    EXPECT_EQ(s.env.messages.message(), QStringLiteral("Backup finished \u2014 0 uploaded, 2 failed"));
    EXPECT_FALSE(s.env.messages.isSuccess());
    // A folder none of whose files went up gets no last-backup date.
    EXPECT_FALSE(s.model->lastBackupDates().contains(docs));
    ASSERT_TRUE(QTest::qWaitFor([&s] { return s.env.reports->reports().size() == 1; }, 10000));
    EXPECT_FALSE(s.env.reports->reports().first().success());
    EXPECT_EQ(s.env.reports->reports().first().failedFiles().size(), 2);
    // The run is this account's, and the footer never calls it the last backup.
    EXPECT_EQ(s.env.reports->reports().first().vaultUID(), FileMappingStore::activeVaultUID());
    EXPECT_EQ(s.model->lastBackupText(), QStringLiteral("Never"));
    EXPECT_EQ(s.model->lastBackupFailureText(), QStringLiteral("Last backup failed \u2014 2 files not backed up"));
}

// The toast of a manual run: a success when every file went up, a partial result when some failed, a failure when
// none went up.
TEST(BackupRun, TheToastTellsWhetherAllSomeOrNoneOfTheFilesWentUp)
{
    struct Case {
        const char* name;
        QStringList folders;
        QString toast;
        bool isSuccess;
        bool isPartial;
    };
    const std::vector<Case> cases {
        { "every file went up", { QStringLiteral("Docs") }, QStringLiteral("Backup finished \u2014 2 uploaded"), true,
            false },
        { "some files failed", { QStringLiteral("Docs"), QStringLiteral("Broken") },
            QStringLiteral("Backup finished \u2014 2 uploaded, 2 failed"), false, true },
        { "every file failed", { QStringLiteral("Broken") },
            QStringLiteral("Backup finished \u2014 0 uploaded, 2 failed"), false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunScenario s;
        for (const QString& folder : c.folders)
            s.add(folder);
        // Builds a failing handler and a succeeding one by calling pipelineUploads twice and
        // copying onDriveUpload after each call.
        s.pipelineUploads(false);
        const auto failing = s.env.onDriveUpload;
        s.pipelineUploads(true);
        const auto succeeding = s.env.onDriveUpload;
        // Routes by folder name: Broken fails and every other folder succeeds. For Docs plus
        // Broken that gives 2 uploaded and 2 failed, which is a partial result.
        s.env.onDriveUpload = [&](const BackupServices::DriveFolderUpload& upload) {
            (QFileInfo(upload.folderPath).fileName() == QLatin1String("Broken") ? failing : succeeding)(upload);
        };

        runTask(s.model->runBackup(false));

        EXPECT_EQ(s.env.messages.message(), c.toast);
        EXPECT_EQ(s.env.messages.isSuccess(), c.isSuccess);
        EXPECT_EQ(s.env.messages.isPartial(), c.isPartial);
    }
}

TEST(BackupRun, AManualRunWithoutADriverSaysSo)
{
    RunScenario s;
    s.add(QStringLiteral("Docs"));
    // From now on driverFor throws "No driver". The provider-change call makes the model consider
    // its driver again before the run.
    s.env.driverAvailable = false;
    s.model->handleStorageProviderChange();
    runTask(s.model->runBackup(false));
    // Only the prefix is fixed; the message is printed when the check fails.
    EXPECT_TRUE(s.env.messages.message().startsWith(QStringLiteral("Backup could not start:")))
        << s.env.messages.message().toStdString();
    EXPECT_FALSE(s.model->isUploading());
    EXPECT_TRUE(s.env.lock.acquire(0));
    s.env.lock.release();
}

} // namespace
} // namespace tarnwick::test
