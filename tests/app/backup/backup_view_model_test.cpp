// The view model's folder list and its backed-up state: adding (and refusing) folders, the vault of a bookmark key,
// removal, the backed-up questions, the last-backup text and the status refresh with its throttle and its search
// limited to the backup root.

#include "backup_test_support.h"

#include "app/backup/backup_view_model.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "core/menu_bar/menu_bar_menu_model_builder.h"
#include "core/menu_bar/menu_date_format.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class BackupViewModelTest : public ::testing::Test {
protected:
    // Each test gets a fresh environment and a model built on its services. `env` is declared
    // before `model`, so it is built first and destroyed last, and the model never outlives the
    // services it holds.
    BackupViewModelTest() { model = std::make_unique<BackupViewModel>(env.services()); }

    // Returns the path as `makeFolder` made it, so tests can compare it with `BackupItem::path`,
    // which `addFolder` may have normalised.
    QString add(const QString& name, const QStringList& files = {})
    {
        const QString path = env.makeFolder(name, files);
        model->addFolder(path);
        return path;
    }

    // Finds an item by linear search over the current list. A folder that is not listed throws,
    // which fails the test, instead of returning an item that does not exist.
    const BackupItem& itemAt(const QString& path)
    {
        for (const BackupItem& item : model->backupItems()) {
            if (item.path == path)
                return item;
        }
        throw std::runtime_error("not listed");
    }

    // `runTask` waits for the store's save to finish, so the rows are stored by the time this
    // returns.
    void saveRows(std::vector<FileMapping> rows) { runTask(env.store->saveAll(std::move(rows))); }

    // Builds a mapping row in the legacy vault for the fake account's provider, with the fake
    // clock's current time as both timestamps. Only the path, remote id, folder flag, `relativeTo`
    // and `rootID` vary between tests; the Dropbox test passes a root id.
    FileMapping row(const QString& path, const QString& remoteID, bool isFolder, std::optional<QString> relativeTo = {},
        std::optional<QString> rootID = {})
    {
        return FileMapping(FileMapping::legacyVaultUID, path, relativeTo, rootID, remoteID,
            env.storage->provider.rawValue(), env.clock.now(), std::nullopt, isFolder, 4, env.clock.now(), std::nullopt,
            std::nullopt, false);
    }

    // A refresh of its own: one the report store started may still run, and its cool-down must have passed.
    void refreshAndWait()
    {
        // Waits out any refresh the model already started. It then moves the fake clock past the
        // cool-down so the throttle accepts the new request, and waits for that request to end. An
        // ASSERT here only leaves this helper, so the calling test goes on to its own checks.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model->isRefreshInProgress(); }, 5000));
        env.clock.advance(std::chrono::milliseconds(BackupViewModel::refreshCooldownMs));
        model->refreshDriveStatus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model->isRefreshInProgress(); }, 5000));
    }

    TestBackupEnvironment env;
    std::unique_ptr<BackupViewModel> model;
};

// Drivers stay null until `resolveDrivers()` runs. The loading flag stays set until
// `loadFolders()` has finished.
TEST_F(BackupViewModelTest, StartsLoadingWithNoFoldersAndNoDrivers)
{
    EXPECT_TRUE(model->isLoadingBookmarks());
    EXPECT_TRUE(model->backupItems().isEmpty());
    EXPECT_EQ(model->backupDriver(), nullptr);
    EXPECT_EQ(model->restoreDriver(), nullptr);
    runTask(model->resolveDrivers());
    EXPECT_NE(model->backupDriver(), nullptr);
    EXPECT_NE(model->restoreDriver(), nullptr);
    runTask(model->loadFolders());
    EXPECT_FALSE(model->isLoadingBookmarks());
}

// Showing the screen asks once for the kept sign-in to be restored and loads the one saved
// bookmark.
TEST_F(BackupViewModelTest, ComingOnScreenRestoresTheKeptSignInAndAnAccountChangeReloadsTheList)
{
    const QString docs = env.makeFolder(QStringLiteral("Docs"));
    ASSERT_TRUE(env.services().saveBookmark(docs, FileMapping::legacyVaultUID));
    model->screenShown();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->isLoadingBookmarks(); }, 5000));
    EXPECT_EQ(env.signInRestores, 1);
    EXPECT_EQ(model->backupItems().size(), 1);

    // The restored account arrives after the list was loaded: the list and its status follow it.
    const QString photos = env.makeFolder(QStringLiteral("Photos"));
    ASSERT_TRUE(env.services().saveBookmark(photos, FileMapping::legacyVaultUID));
    // The email changes before the signal fires, so the model sees a different account and
    // reloads; the reload picks up the Photos bookmark saved just before.
    env.googleAccountEmail = QStringLiteral("grace@example.com");
    Q_EMIT env.googleAccount.changed();
    EXPECT_TRUE(QTest::qWaitFor([this] { return model->backupItems().size() == 2; }, 5000));
    // The same account announced again changes nothing.
    ASSERT_TRUE(env.services().saveBookmark(env.makeFolder(QStringLiteral("Music")), FileMapping::legacyVaultUID));
    Q_EMIT env.googleAccount.changed();
    // There is nothing to wait for when no reload should happen, so a short fixed wait gives a
    // wrong reload the chance to run before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(model->backupItems().size(), 2);
}

TEST_F(BackupViewModelTest, AddingRefusesTheDiskRootAndListsAFolderOnce)
{
    // The plain root and its `/.nofollow` form are both refused with the same error. The check
    // after the loop shows that neither one wrote a single key.
    for (const QString& root : { QStringLiteral("/"), QStringLiteral("/.nofollow") }) {
        model->addFolder(root);
        EXPECT_EQ(
            env.messages.message(), QStringLiteral("Please target specific folders rather than the entire disk."));
        EXPECT_FALSE(env.messages.isSuccess());
    }
    EXPECT_TRUE(BookmarkManager::defaults().keys().isEmpty());

    const QString docs = add(QStringLiteral("Docs"));
    // `Docs/../Docs` resolves to the folder already listed, so the list keeps one item with the
    // path as first added. The bookmark and its provider key ("google_drive" for the fake's
    // default provider) are stored under that path.
    model->addFolder(docs + QStringLiteral("/../Docs"));
    ASSERT_EQ(model->backupItems().size(), 1);
    EXPECT_EQ(model->backupItems().first().path, docs);
    SharedDefaults& defaults = BookmarkManager::defaults();
    EXPECT_TRUE(defaults.contains(BookmarkKey::bookmark(FileMapping::legacyVaultUID, docs)));
    EXPECT_EQ(
        defaults.stringValue(BookmarkKey::provider(FileMapping::legacyVaultUID, docs)), QStringLiteral("google_drive"));
}

TEST_F(BackupViewModelTest, TheFolderDialogAddsEveryChosenFolderInOrder)
{
    // The dialog returns three folders and all three are listed. A second dialog that returns
    // nothing leaves the count at three.
    env.chosenFolders = { env.makeFolder(QStringLiteral("B")), env.makeFolder(QStringLiteral("A")),
        env.makeFolder(QStringLiteral("C")) };
    model->chooseFoldersToAdd();
    EXPECT_EQ(model->backupItems().size(), 3);
    env.chosenFolders.clear();
    model->chooseFoldersToAdd();
    EXPECT_EQ(model->backupItems().size(), 3);
}

TEST_F(BackupViewModelTest, TheVaultOfABookmarkKeyIsTheOneBeforeThePath)
{
    struct Case {
        std::optional<QString> key;
        QString expected;
    };
    // The vault is the text after "bookmark:" up to the colon before the path's first slash.
    // Colons inside the vault stay, as in "dropbox:dbid:AAA". A colon later in the path does not
    // count, as in "/Volumes/Disk:Photos". A key with no vault, a key of another form or no key at
    // all falls back to "google_drive_legacy".
    const std::vector<Case> cases {
        { QStringLiteral("bookmark:dropbox_abc:/Users/me/Documents"), QStringLiteral("dropbox_abc") },
        { QStringLiteral("bookmark:google_drive_legacy:/Volumes/Disk:Photos"), QStringLiteral("google_drive_legacy") },
        { QStringLiteral("bookmark:dropbox:dbid:AAA:/home/me"), QStringLiteral("dropbox:dbid:AAA") },
        { QStringLiteral("bookmark:/Users/me/Documents"), QStringLiteral("google_drive_legacy") },
        { QStringLiteral("somethingElse"), QStringLiteral("google_drive_legacy") },
        { std::nullopt, QStringLiteral("google_drive_legacy") },
    };
    for (const Case& c : cases) {
        // Names the failing key in the output; a missing key is shown as "(none)".
        SCOPED_TRACE(c.key.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(model->vaultUID(c.key), c.expected);
    }
}

TEST_F(BackupViewModelTest, RemovalKeepsTheRowsAndForcedRemovalDropsThem)
{
    const QString docs = add(QStringLiteral("Docs"));
    const QString photos = add(QStringLiteral("Photos"));
    saveRows({ row(docs + QStringLiteral("/a.txt"), QStringLiteral("r1"), false, docs),
        row(photos + QStringLiteral("/b.jpg"), QStringLiteral("r2"), false, photos) });

    // Plain removal drops the folder from the list, clears the selection and deletes the folder's
    // provider key. The mapping rows of its files stay in the store.
    model->setSelectedItemID(itemAt(docs).id);
    model->removeSelectedFolder();
    EXPECT_EQ(model->backupItems().size(), 1);
    EXPECT_EQ(model->selectedItemID(), std::nullopt);
    EXPECT_TRUE(env.store->mapping(docs + QStringLiteral("/a.txt")).has_value());
    EXPECT_FALSE(BookmarkManager::defaults().contains(BookmarkKey::provider(FileMapping::legacyVaultUID, docs)));

    // Forced removal takes the item id as text without braces. The list empties and no item is
    // left marked as deleting. The rows are dropped later and asynchronously, hence the wait of up
    // to ten seconds.
    model->forceRemove(itemAt(photos).id.toString(QUuid::WithoutBraces));
    EXPECT_TRUE(model->backupItems().isEmpty());
    EXPECT_EQ(model->deletingItemID(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !env.store->mapping(photos + QStringLiteral("/b.jpg")); }, 10000));
}

TEST_F(BackupViewModelTest, RestoreAccessNeedsTheSameFolder)
{
    const QString docs = add(QStringLiteral("Docs"));
    // Choosing a different folder is refused, and the message names the folder that is expected.
    env.restoreAccessChoice = env.makeFolder(QStringLiteral("Other"));
    model->restoreAccess(itemAt(docs).id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(env.messages.message(), QStringLiteral("Please select the same folder: Docs"));
    // The trailing "/./" resolves to the same folder, so access is restored.
    env.restoreAccessChoice = docs + QStringLiteral("/./");
    model->restoreAccess(itemAt(docs).id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(env.messages.message(), QStringLiteral("Access restored for Docs"));
}

TEST_F(BackupViewModelTest, ASiblingWithALongerNameDoesNotMakeAFolderBackedUp)
{
    const QString docs = add(QStringLiteral("Docs"));
    const QString docs2 = add(QStringLiteral("Docs2"));
    // An empty status batch leaves Docs not backed up.
    model->applyStatusBatch({});
    EXPECT_FALSE(model->isBackedUp(itemAt(docs)));
    // A row for the folder `Docs2` itself marks Docs2 as backed up. Docs is a prefix of Docs2's
    // path but stays not backed up, so matching stops at the path separator. The wait allows for
    // the saved rows reaching the model asynchronously.
    saveRows({ row(docs2, QStringLiteral("r9"), true, docs2) });
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->isBackedUp(itemAt(docs2)); }, 10000));
    EXPECT_FALSE(model->isBackedUp(itemAt(docs)));
    model->setSelectedItemID(itemAt(docs2).id);
    EXPECT_TRUE(model->isSelectedItemBackedUp());
    // An id that matches no listed item counts as not backed up.
    model->setSelectedItemID(QUuid::createUuid());
    EXPECT_FALSE(model->isSelectedItemBackedUp());
}

TEST_F(BackupViewModelTest, LastBackupCountsOnlyTheFoldersListedNow)
{
    EXPECT_EQ(model->lastBackupText(), QStringLiteral("Never"));
    const QString docs = add(QStringLiteral("Docs"));
    const QString gone = env.makeFolder(QStringLiteral("Gone"));
    // A newer date of a folder that is no longer listed (or belongs to another vault) stays stored but is not shown.
    model->recordLastBackup(gone, QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC), std::nullopt);
    EXPECT_EQ(model->lastBackupText(), QStringLiteral("Never"));
    model->recordLastBackup(docs, QDateTime(QDate(2026, 1, 10), QTime(9, 0), Qt::UTC), std::nullopt);
    EXPECT_EQ(model->lastBackupText(),
        MenuDateFormat::mediumDateShortTime(QDateTime(QDate(2026, 1, 10), QTime(9, 0), Qt::UTC)));
    EXPECT_TRUE(BookmarkManager::defaults().contains(QStringLiteral("lastBackup:") + gone));
}

// The footer and the tray answer "Last backup" by one rule and in one format.
TEST_F(BackupViewModelTest, TheFooterAndTheTraySayTheSameLastBackup)
{
    const QString docs = add(QStringLiteral("Docs"));
    model->recordLastBackup(docs, QDateTime(QDate(2026, 1, 10), QTime(9, 0), Qt::UTC), std::nullopt);
    const QDateTime ran(QDate(2026, 1, 12), QTime(18, 45), Qt::UTC);
    // A successful backup report on 12 January is later than the 10 January date recorded for
    // Docs, and the report's time is what both the footer and the tray show.
    env.reports->add(BackupReport(QUuid::createUuid(), ran, true, 3, 0, 0, {}, {}, std::nullopt, false,
        ReportKind::backup, std::nullopt, std::nullopt));
    // A restore afterwards is no backup.
    env.reports->add(BackupReport(QUuid::createUuid(), ran.addDays(1), true, 1, 0, 0, {}, {}, std::nullopt, false,
        ReportKind::restore, std::nullopt, std::nullopt));
    // Reports are added asynchronously, so the test waits until both are stored before reading
    // them.
    ASSERT_TRUE(QTest::qWaitFor([this] { return env.reports->reports().size() == 2; }, 10000));
    SharedDefaults& defaults = env.services().defaults();
    const QString tray = MenuBarMenuModelBuilder::lastBackupLine(defaults, env.reports->reports());
    EXPECT_EQ(QStringLiteral("Last backup: ") + model->lastBackupText(), tray);
    EXPECT_EQ(model->lastBackupText(), MenuDateFormat::mediumDateShortTime(ran));
    EXPECT_EQ(model->lastBackupFailureText(), QString());

    // A later run in which files failed: both keep the good run's time and tell the failure alike.
    env.reports->add(BackupReport(QUuid::createUuid(), ran.addDays(2), false, 1, 0, 2, {}, {}, std::nullopt, false,
        ReportKind::backup, std::nullopt, std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor([this] { return env.reports->reports().size() == 3; }, 10000));
    const MenuBarMenuModel menu
        = MenuBarMenuModelBuilder::build(defaults, env.reports->reports(), MenuBarMenuStyle::interactive);
    EXPECT_EQ(QStringLiteral("Last backup: ") + model->lastBackupText(), menu.lastBackupLine);
    EXPECT_EQ(model->lastBackupText(), MenuDateFormat::mediumDateShortTime(ran));
    EXPECT_EQ(model->lastBackupFailureText(), menu.lastBackupFailureLine);
    EXPECT_EQ(
        menu.lastBackupFailureLine, QStringLiteral("Last backup partly failed \u2014 2 of 3 files not backed up"));
}

TEST_F(BackupViewModelTest, DriveStatusSearchesByNameOnlyUnderTheBackupRoot)
{
    const QString docs = add(QStringLiteral("Docs"));
    const QString photos = add(QStringLiteral("Photos"));
    // Drivers are resolved before any remote folders exist. The fake account starts empty and the
    // nodes below are added by id.
    runTask(model->resolveDrivers());
    const QString root = env.storage->add(QStringLiteral("TarnwickBackup"), std::nullopt);
    // An export copy named like the folder, outside the backup root, with content.
    const QString exported = env.storage->add(QStringLiteral("Docs"), std::nullopt);
    env.storage->add(QStringLiteral("a.txt"), exported, false);
    // Photos lies under the root and holds one file, so it is backed up, carries this id and has a
    // child count of 1.
    const QString remotePhotos = env.storage->add(QStringLiteral("Photos"), root);
    env.storage->add(QStringLiteral("b.jpg"), remotePhotos, false);

    refreshAndWait();
    EXPECT_FALSE(model->driveStatus().value(docs).isBackedUp);
    EXPECT_EQ(model->driveStatus().value(docs).driveFolderID, std::nullopt);
    EXPECT_TRUE(model->driveStatus().value(photos).isBackedUp);
    EXPECT_EQ(model->driveStatus().value(photos).driveFolderID, remotePhotos);
    EXPECT_EQ(model->driveStatus().value(photos).childCount, 1);
}

TEST_F(BackupViewModelTest, StatusRequestsAreThrottledAndNeedAGoogleAccount)
{
    add(QStringLiteral("Docs"));
    runTask(model->resolveDrivers());
    // While signed out, the request still starts a check. The check ends without a cool-down, as
    // the next request shows.
    env.googleSignedIn = false;
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->isRefreshInProgress(); }, 5000));
    env.clock.advance(std::chrono::milliseconds(BackupViewModel::refreshCooldownMs));
    model->refreshDriveStatus();
    EXPECT_TRUE(model->isCheckingDriveStatus());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->isCheckingDriveStatus(); }, 10000));
    env.googleSignedIn = true;
    // Abandoned without a cool-down: the next request runs at once and looks for the backup root. It may end within
    // the call, since every step it waits for can be done already.
    const int searchesBefore = env.storage->findFolderCalls;
    // Right after the abandoned check, this request runs at once and searches for the backup root,
    // so `findFolder` is called more often than before.
    model->refreshDriveStatus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->isRefreshInProgress(); }, 5000));
    EXPECT_GT(env.storage->findFolderCalls, searchesBefore);
    const int searches = env.storage->findFolderCalls;
    // Only 1000 ms after the last run, the request is throttled and no check starts.
    env.clock.advance(std::chrono::milliseconds(1000));
    model->refreshDriveStatus();
    EXPECT_FALSE(model->isCheckingDriveStatus());
    // 5000 ms in total have now passed since that run, which is past the cool-down, so this
    // request runs and searches again.
    env.clock.advance(std::chrono::milliseconds(4000));
    model->refreshDriveStatus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->isRefreshInProgress(); }, 5000));
    EXPECT_GT(env.storage->findFolderCalls, searches);
}

TEST_F(BackupViewModelTest, DropboxFoldersWithTheSameNameKeepTheirOwnRemoteFolders)
{
    // The provider and root name are switched to the Dropbox forms before any folder is added.
    env.storage->provider = StorageProviderIdentifier::dropbox;
    env.backupDriver->rootName = QStringLiteral(".tarnwick");
    // Two local folders named Photos under different parents.
    const QString first = add(QStringLiteral("one/Photos"));
    const QString second = add(QStringLiteral("two/Photos"));
    runTask(model->resolveDrivers());
    const QString root = env.storage->add(QStringLiteral(".tarnwick"), std::nullopt);
    const QString remoteFirst = env.storage->add(QStringLiteral("Photos"), root);
    // The second remote copy has a different name, "Photos (2)". Each local folder must keep the
    // remote folder named in its own row, not whatever a search by name would find.
    const QString remoteSecond = env.storage->add(QStringLiteral("Photos (2)"), root);
    saveRows({ row(first, remoteFirst, true, first, root), row(second, remoteSecond, true, second, root) });
    refreshAndWait();
    EXPECT_EQ(model->driveStatus().value(first).driveFolderID, remoteFirst);
    EXPECT_EQ(model->driveStatus().value(second).driveFolderID, remoteSecond);
}

} // namespace
} // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// Hundreds of small files finish within one tick of the row retirement: their rows leave the list in one update of
// the list and its tables, not one update (each rebuilding every row the window shows) per file.
TEST_F(BackupViewModelTest, RowsThatRetireTogetherLeaveInOneUpdate)
{
    // Builds 200 finished files and one still moving. Finished files have the checkmark status and
    // a progress of 1.0; the moving one is at 40%.
    constexpr int finished = 200;
    const QString moving = QStringLiteral("/data/moving.bin");
    QHash<QString, QString> status { { moving, QStringLiteral("40%") } };
    QHash<QString, double> progress { { moving, 0.4 } };
    for (int i = 0; i < finished; ++i) {
        status.insert(QStringLiteral("/data/file%1.txt").arg(i), QStringLiteral("checkmark.circle.fill"));
        progress.insert(QStringLiteral("/data/file%1.txt").arg(i), 1.0);
    }
    // All 201 rows arrive in one call, so every finished row starts its fade timer at the same
    // clock time.
    model->applyCoalescedUpdates(status, progress);
    ASSERT_EQ(model->visibleUploadKeys().size(), finished + 1);

    // The spies are attached only after the rows are listed, so they count the signals from
    // retirement alone.
    QSignalSpy lists(model.get(), &BackupViewModel::visibleUploadKeysChanged);
    QSignalSpy tables(model.get(), &BackupViewModel::fileStatusChanged);
    QSignalSpy fading(model.get(), &BackupViewModel::fadingUploadKeysChanged);
    // Moving the fake clock by the fade delay starts all 200 fades together. The wait lets the
    // timer run on the event loop.
    env.clock.advance(std::chrono::milliseconds(BackupViewModel::rowFadeAfterMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->fadingUploadKeys().size() == finished; }, 5000));
    // After the removal delay, only the moving file is left listed. Each list and each table then
    // has changed exactly once for all 200 rows.
    env.clock.advance(std::chrono::milliseconds(BackupViewModel::rowRemoveAfterFadeMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->visibleUploadKeys() == QStringList { moving }; }, 5000));
    EXPECT_EQ(lists.count(), 1);
    EXPECT_EQ(tables.count(), 1);
    // Once when they start to fade, once when they leave.
    EXPECT_EQ(fading.count(), 2);
}

} // namespace
} // namespace tarnwick::test
