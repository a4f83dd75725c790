// The restore view model over the in-memory mock provider: walks, browsing state,
// revisions, restores with unsafe names, a second restore, export refusals and the timeline's choices.

#include "restore_test_support.h"

#include "app/encryption/deferred_disk_sync.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/engine/restore/default_restore_driver.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/restore/restore_target.h"
#include "app/restore/restore_view_model.h"
#include "app/restore/timeline_navigation.h"
#include "core/reports/reports_store.h"
#include "core/storage/mock_token_provider.h"
#include "core/storage/storage_error.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QCoroTimer>
#include <QDir>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::test {
namespace {

// Each test gets a new in-memory driver with a ".tarnwick" root, a services fixture set to the
// dropbox provider, and an empty temporary destination. Export returns "copy-1" and scope requests
// succeed by default.
class RestoreMockTest : public ::testing::Test {
protected:
    RestoreMockTest()
    {
        // The constructor body runs after every member is built, so driver already exists here.
        env.driver = driver;
        env.provider = StorageProviderIdentifier::dropbox;
        env.googleTokens = std::make_shared<MockTokenProvider>();
        env.exportFolder = [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("copy-1"); };
        env.requestScopes = []() -> QCoro::Task<void> { co_return; };
        // The root's id is kept, and later folders and files use it as their parent.
        root = driver->addFolder(QStringLiteral(".tarnwick"), std::nullopt);
    }

    std::shared_ptr<MockRestoreStorageDriver> driver = std::make_shared<MockRestoreStorageDriver>();
    TestRestoreServices env;
    QString root;
    QTemporaryDir destination;
};

TEST_F(RestoreMockTest, WalksSumSizesAndCountFilesAndThrowTheFirstListingFailure)
{
    const QString a = driver->addFolder(QStringLiteral("A"), root);
    driver->addFolder(QStringLiteral("Empty"), a);
    driver->addFile(QStringLiteral("one"), a, "12345");
    driver->addFile(QStringLiteral("two"), root, "123");
    const QString b = driver->addFolder(QStringLiteral("B"), root);
    RestoreViewModel model(env.services());
    const auto restoreDriver = std::make_shared<DefaultRestoreDriver>(driver);
    CloudNode top(CloudItem { root, QStringLiteral("root"), {}, std::nullopt, std::nullopt, true });
    // The file "one" holds 5 bytes and "two" holds 3, so the walk from root sums to 8 bytes over 2
    // files. The empty folder adds nothing to either total.
    EXPECT_EQ(runTask(model.size(&top, restoreDriver)), 8);
    EXPECT_EQ(runTask(model.fileCount(&top, restoreDriver)), 2);
    CloudNode empty(CloudItem { b, QStringLiteral("B"), {}, std::nullopt, std::nullopt, true });
    // B has no entries at all, so both walks give 0.
    EXPECT_EQ(runTask(model.size(&empty, restoreDriver)), 0);
    EXPECT_EQ(runTask(model.fileCount(&empty, restoreDriver)), 0);
    // The node is not a folder and has no size. The test expects 0 bytes and one file for it.
    CloudNode sizeless(CloudItem { QStringLiteral("f"), QStringLiteral("f"), {}, std::nullopt, std::nullopt, false });
    EXPECT_EQ(runTask(model.size(&sizeless, restoreDriver)), 0);
    EXPECT_EQ(runTask(model.fileCount(&sizeless, restoreDriver)), 1);

    // A failing second-level listing fails the whole walk; no partial sum comes back.
    driver->failingListings.insert(a);
    // A fails to list only below root, so the top-level listing succeeds. The test expects both
    // walks to throw and no partial number to come back.
    EXPECT_THROW(runTask(model.size(&top, restoreDriver)), StorageError);
    EXPECT_THROW(runTask(model.fileCount(&top, restoreDriver)), StorageError);
}

TEST_F(RestoreMockTest, LoadsTheTreeSortedByNameAndLoadsChildrenOnce)
{
    driver->addFile(QStringLiteral("b"), root, "b");
    driver->addFile(QStringLiteral("A"), root, "A");
    driver->addFile(QStringLiteral("a"), root, "a");
    const QString folder = driver->addFolder(QStringLiteral("c-folder"), root);
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(true));
    EXPECT_TRUE(model.hasContent());
    QStringList names;
    for (CloudNode* node : model.rootNodes())
        names.append(node->item().name);
    // Upper-case "A" comes before "a". The folder is placed by name among the files, not ahead of
    // them.
    EXPECT_EQ(names, (QStringList { "A", "a", "b", "c-folder" }));
    EXPECT_EQ(model.rootFolderId(), root);
    EXPECT_FALSE(model.isRefreshing());
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    // The total size is found in the background after loadRoots returns. This loop waits up to
    // about 400 ms, 200 times 2 ms, for it to finish.
    for (int i = 0; i < 200 && model.isCalculatingSize(); ++i)
        runTask(QCoro::sleepFor(std::chrono::milliseconds(2)));
    // There are three one-byte files, and the empty folder adds nothing, so the total is 3.
    EXPECT_EQ(model.backupTotalSize(), 3);

    CloudNode* folderNode = model.findNode(folder);
    ASSERT_NE(folderNode, nullptr);
    runTask(model.loadChildren(folderNode));
    ASSERT_TRUE(folderNode->children().has_value());
    EXPECT_TRUE(folderNode->children()->isEmpty());
    // listings counts the driver's list calls. An unchanged count shows the second loadChildren
    // reused the stored empty listing.
    const int listings = driver->listings;
    runTask(model.loadChildren(folderNode));
    EXPECT_EQ(driver->listings, listings) << "a listed empty folder is not listed again";

    // A reset drops every root node, so the model reports no content.
    model.resetBrowsingState();
    EXPECT_TRUE(model.rootNodes().isEmpty());
    EXPECT_FALSE(model.hasContent());
}

// A reload comes back to the same place: open folders open again, a closed one listed again only where an open folder
// or the selection lies inside it; the selection stays, with its revisions listed anew, while it is still there.
// The tree's rows as the screen lists them: names indented one blank per level, headers as "#".
QStringList shownRows(RestoreTreeRows& rows)
{
    QStringList shown;
    // Reads rows through index and data, as a view does, so the test sees the same rows the screen
    // would.
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex at = rows.index(row);
        const auto* node = qobject_cast<CloudNode*>(at.data(RestoreTreeRows::NodeRole).value<QObject*>());
        shown.append(node ? QString(at.data(RestoreTreeRows::IndentationRole).toInt(), u' ') + node->name()
                          : QStringLiteral("#"));
    }
    return shown;
}

// Opening, listing and closing a folder insert or remove only the rows below it; every other row stays as it was.
TEST_F(RestoreMockTest, OpeningOrClosingAFolderChangesOnlyTheRowsBelowIt)
{
    const QString outer = driver->addFolder(QStringLiteral("Outer"), root);
    const QString inner = driver->addFolder(QStringLiteral("Inner"), outer);
    driver->addFile(QStringLiteral("deep.txt"), inner, "d");
    driver->addFile(QStringLiteral("top.txt"), root, "t");
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(false));
    RestoreTreeRows& rows = *model.treeRows();
    // Row 0 is a header, followed by root's children. Outer is closed, so its children do not
    // show.
    EXPECT_EQ(shownRows(rows), QStringList({ "#", "Outer", "top.txt" }));

    // The spies are attached after the first load, so they record only the opening, listing and
    // closing steps that follow.
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    CloudNode* outerNode = model.findNode(outer);
    outerNode->setExpanded(true);
    runTask(model.loadChildren(outerNode));
    CloudNode* innerNode = model.findNode(inner);
    ASSERT_NE(innerNode, nullptr);
    innerNode->setExpanded(true);
    runTask(model.loadChildren(innerNode));
    // Each level adds one blank: Inner has one and deep.txt has two.
    EXPECT_EQ(shownRows(rows), QStringList({ "#", "Outer", " Inner", "  deep.txt", "top.txt" }));
    outerNode->setExpanded(false);
    EXPECT_EQ(shownRows(rows), QStringList({ "#", "Outer", "top.txt" }));
    outerNode->setExpanded(true);
    EXPECT_EQ(shownRows(rows), QStringList({ "#", "Outer", " Inner", "  deep.txt", "top.txt" }));

    // No reset happens, so a view keeps every row that is not below the changed folder.
    EXPECT_EQ(resets.count(), 0);
    // Each announcement starts right below the folder that changed.
    const QList<int> firstRows { inserted[0][1].toInt(), inserted[1][1].toInt(), removed[0][1].toInt(),
        inserted[2][1].toInt() };
    // Listing Outer, at row 1, inserts at 2. Listing Inner, now at row 2, inserts at 3. Closing
    // Outer removes from 2, and opening it again inserts at 2.
    EXPECT_EQ(firstRows, QList<int>({ 2, 3, 2, 2 }));
}

TEST_F(RestoreMockTest, AReloadOpensTheSameFoldersAndKeepsTheSelectionWhileItIsThere)
{
    const QString docs = driver->addFolder(QStringLiteral("Docs"), root);
    const QString inner = driver->addFolder(QStringLiteral("Inner"), docs);
    driver->addFile(QStringLiteral("x.txt"), inner, "x");
    const QString closed = driver->addFolder(QStringLiteral("Closed"), docs);
    const QString deep = driver->addFolder(QStringLiteral("Deep"), closed);
    driver->addFile(QStringLiteral("y.txt"), deep, "y");
    const QString chosen = driver->addFile(QStringLiteral("chosen.txt"), closed, "c");
    const QString photos = driver->addFolder(QStringLiteral("Photos"), root);
    driver->addFile(QStringLiteral("beach.jpg"), photos, "p");
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(false));
    // All five folders are opened and listed. Closed and Photos are then closed again, so each
    // folder's listed state and open state differ.
    for (const QString& folder : { docs, inner, closed, deep, photos }) {
        CloudNode* node = model.findNode(folder);
        ASSERT_NE(node, nullptr);
        node->setExpanded(true);
        runTask(model.loadChildren(node));
    }
    model.findNode(closed)->setExpanded(false);
    model.findNode(photos)->setExpanded(false);
    // The selected file lies inside Closed, which is closed when the reload runs.
    model.setSelectedNodeId(chosen);
    runTask(model.loadRevisions(chosen));

    // This second load of the roots is the reload under test.
    runTask(model.loadRoots(false));
    struct Case {
        const char* name;
        QString id;
        bool listed;
        bool open;
    };
    // Closed is listed again while closed, because the selection and the open Deep lie inside it.
    // Photos holds neither, so it returns unlisted. Deep keeps its open state.
    for (const Case& c : { Case { "Docs", docs, true, true }, Case { "Inner", inner, true, true },
             Case { "Closed", closed, true, false }, Case { "Deep", deep, true, true },
             Case { "Photos", photos, false, false } }) {
        SCOPED_TRACE(c.name);
        const CloudNode* node = model.findNode(c.id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->isListed(), c.listed);
        EXPECT_EQ(node->isExpanded(), c.open);
    }
    EXPECT_FALSE(model.isRefreshing());
    EXPECT_EQ(model.selectedNodeObject(), model.findNode(chosen));
    ASSERT_EQ(model.revisions().size(), 1);
    // The mock has no revisions, so the file's own id is the single revision and is selected.
    EXPECT_EQ(model.selectedRevisionId(), chosen);

    // The folder that held the selection is gone: so is the selection, and nothing of it stays in the pane.
    driver->goneListings.insert(closed);
    // The reload finds Closed gone. The selection inside it is cleared, and the revision pane is
    // empty and not loading.
    runTask(model.loadRoots(false));
    EXPECT_EQ(model.selectedNodeId(), std::nullopt);
    EXPECT_TRUE(model.revisions().isEmpty());
    EXPECT_FALSE(model.isLoadingRevisions());
    // Inner lies in Docs, not in the gone folder, so it is still found after the reload.
    EXPECT_NE(model.findNode(inner), nullptr);
}

TEST_F(RestoreMockTest, NamesSortAsTheFileManagerSortsThem)
{
    const QString pictures = driver->addFolder(QStringLiteral("Pictures"), root);
    for (const char* name : { "picture-11", "picture-1", "Picture-2", "picture-10", "album" })
        driver->addFile(QString::fromLatin1(name), pictures, "x");
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(true));
    CloudNode* folder = model.findNode(pictures);
    ASSERT_NE(folder, nullptr);
    runTask(model.loadChildren(folder));
    ASSERT_TRUE(folder->children().has_value());
    QStringList names;
    for (CloudNode* node : *folder->children())
        names.append(node->item().name);
    // Case is ignored and numbers inside names compare by value. By character, "picture-10" would
    // come before "Picture-2" because '1' is less than '2'.
    EXPECT_EQ(names, (QStringList { "album", "picture-1", "Picture-2", "picture-10", "picture-11" }));
}

TEST_F(RestoreMockTest, AProviderWithoutRevisionsShowsTheFileAsItsOnlyRevision)
{
    const QString file = driver->addFile(QStringLiteral("f.txt"), root, "x");
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(false));
    model.setSelectedNodeId(file);
    runTask(model.loadRevisions(file));
    ASSERT_EQ(model.revisions().size(), 1);
    // With revisions unsupported, the file stands as its only revision, and loading has ended.
    EXPECT_EQ(model.selectedRevisionId(), file);
    EXPECT_FALSE(model.isLoadingRevisions());
}

TEST_F(RestoreMockTest, FilesShowTheirOwnSizeNotTheirEncryptedCopysInTheTreeTheTotalAndTheRevisions)
{
    // A 27-byte file uploaded encrypted lies in the cloud as 61 bytes: "TRNWK", the format byte, a 12-byte nonce and
    // a 16-byte tag around its 27 bytes.
    const QByteArray sealed(61, 's');
    const QString encrypted = driver->addFile(QStringLiteral("notes.txt"), root, sealed);
    const QString plain = driver->addFile(QStringLiteral("plain.txt"), root, QByteArray(61, 'p'));
    const QString foreign = driver->addFile(QStringLiteral("unknown.bin"), root, QByteArray(61, 'u'));
    const QString vault = FileMappingStore::activeVaultUID();
    auto row = [&vault](const QString& name, const QString& remoteID, bool isEncrypted) {
        return FileMapping(vault, QStringLiteral("/home/ada/Documents/") + name, QStringLiteral("/home/ada/Documents"),
            std::nullopt, remoteID, QStringLiteral("dropbox"), QDateTime::currentDateTimeUtc(), std::nullopt, false, 27,
            std::nullopt, std::nullopt, std::nullopt, isEncrypted);
    };
    runTask(FileMappingStore::shared().saveAll(
        { row(QStringLiteral("notes.txt"), encrypted, true), row(QStringLiteral("plain.txt"), plain, false) }));
    driver->supportsRevisions = true;
    driver->revisions = { FileRevision { QStringLiteral("r2"), QStringLiteral("2024-05-02T10:00:00Z"), 61, {} },
        FileRevision { QStringLiteral("r1"), QStringLiteral("2024-05-01T10:00:00Z"), 50, {} } };

    RestoreViewModel model(env.services());
    runTask(model.loadRoots(true));
    struct Case {
        QString id;
        double shown;
    };
    // Only the file mapped as encrypted shows 27 bytes. The unencrypted mapping and the file with
    // no mapping show their 61 bytes in the cloud.
    for (const Case& c : { Case { encrypted, 27 }, Case { plain, 61 }, Case { foreign, 61 } }) {
        SCOPED_TRACE(c.id.toStdString());
        CloudNode* node = model.findNode(c.id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->sizeValue(), c.shown);
    }
    for (int i = 0; i < 200 && model.isCalculatingSize(); ++i)
        runTask(QCoro::sleepFor(std::chrono::milliseconds(2)));
    // The total uses the same shown sizes: 27 + 61 + 61 = 149.
    EXPECT_EQ(model.backupTotalSize(), 27 + 61 + 61);

    model.setSelectedNodeId(encrypted);
    runTask(model.loadRevisions(encrypted));
    ASSERT_EQ(model.revisions().size(), 2);
    EXPECT_EQ(model.revisions()[0].size, 27);
    // Both revisions lose the same 34 bytes of envelope: 61 becomes 27, and 50 becomes 16.
    EXPECT_EQ(model.revisions()[1].size, 16);
    // Removes the mappings saved above, so the shared store does not keep them for later tests.
    runTask(FileMappingStore::shared().removeMappings(QStringLiteral("/home/ada/Documents"), false));
}

TEST_F(RestoreMockTest, AHostileTreeRestoresWhatIsSafeAndRefusesTheRest)
{
    const QString folder = driver->addFolder(QStringLiteral("Docs"), root);
    driver->addFile(QStringLiteral("Notes.txt"), folder, "upper");
    driver->addFile(QStringLiteral("notes.txt"), folder, "lower");
    driver->addFile(QStringLiteral(".."), folder, "escape");
    driver->addFile(QStringLiteral("a/b"), folder, "slash");
    // An empty name, a lone ".", a name with a slash and a name holding a NUL are each refused,
    // the same as "..".
    driver->addFile(QString(), folder, "empty");
    driver->addFile(QStringLiteral("."), folder, "dot");
    // The length of 8 includes the NUL, so it sits inside the name and does not end it.
    driver->addFile(QString::fromUtf16(u"nul\u0000name", 8), folder, "nul");
    // A folder named ".." is refused as one item, and the file "deep" inside it is never reached.
    const QString sub = driver->addFolder(QStringLiteral(".."), folder);
    driver->addFile(QStringLiteral("deep"), sub, "deep");

    const QString chosen = destination.filePath(QStringLiteral("chosen"));
    QDir().mkpath(chosen);
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(false));
    CloudNode* node = model.findNode(folder);
    ASSERT_NE(node, nullptr);
    runTask(model.restore(node, std::nullopt, chosen));

    EXPECT_EQ(treeBelow(destination.path()),
        (QStringList { "chosen", "chosen/Docs", "chosen/Docs/Notes.txt", "chosen/Docs/notes.txt" }));
    EXPECT_EQ(readBytes(chosen + "/Docs/Notes.txt"), "upper");
    EXPECT_EQ(readBytes(chosen + "/Docs/notes.txt"), "lower");
    // Six refusals: the files "..", "a/b", the empty name, ".", the NUL name, and the folder "..".
    // The file inside that folder is not counted on its own.
    EXPECT_EQ(model.refusedEntries().size(), 6);
    ASSERT_TRUE(model.restoreErrorMessage().has_value());
    EXPECT_TRUE(model.restoreErrorMessage()->contains(QStringLiteral("6 item(s) with unsafe names")));
    // Two files were restored and six refused: a partial result, not a failure.
    EXPECT_EQ(env.messages.message(), *model.restoreErrorMessage());
    EXPECT_TRUE(env.messages.isPartial());
    EXPECT_FALSE(model.isRestoring());
    // The log of restored files is empty once the restore has ended.
    EXPECT_TRUE(model.restoredFilesLog().isEmpty());

    // A folder link planted at the destination that leads outside is never written through.
    const QString outside = destination.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    QDir(chosen).removeRecursively();
    QDir().mkpath(chosen);
    // Docs at the destination is now a symbolic link to the outside folder. The restore is
    // expected to fail and not write through it.
    QFile::link(outside, chosen + "/Docs");
    runTask(model.restore(node, std::nullopt, chosen));
    EXPECT_TRUE(QDir(outside).isEmpty());
    ASSERT_TRUE(model.restoreErrorMessage().has_value());
    EXPECT_TRUE(model.restoreErrorMessage()->startsWith(QStringLiteral("Restore failed: ")));
}

// Nothing restored at all is not a partial result: the refusal is told as a failure.
TEST_F(RestoreMockTest, AFolderOfOnlyUnsafeNamesIsToldAsAFailure)
{
    const QString folder = driver->addFolder(QStringLiteral("Docs"), root);
    driver->addFile(QStringLiteral(".."), folder, "escape");
    driver->addFile(QStringLiteral("a/b"), folder, "slash");
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(false));
    CloudNode* node = model.findNode(folder);
    ASSERT_NE(node, nullptr);
    // Only unsafe names are present, so not a single file is written.
    runTask(model.restore(node, std::nullopt, destination.path()));

    EXPECT_EQ(model.refusedEntries().size(), 2);
    EXPECT_TRUE(env.messages.message().contains(QStringLiteral("2 item(s) with unsafe names")));
    // Neither success nor partial is set, so the message manager shows this as a failure.
    EXPECT_FALSE(env.messages.isSuccess());
    EXPECT_FALSE(env.messages.isPartial());
}

TEST_F(RestoreMockTest, AFolderDownloadsSeveralFilesAtOnceAndCountsThemInListingOrder)
{
    const QString folder = driver->addFolder(QStringLiteral("Docs"), root);
    QStringList files;
    QStringList names;
    for (const char* name : { "a", "b", "c", "d", "e", "f" }) {
        names.append(QString::fromLatin1(name));
        files.append(driver->addFile(names.last(), folder, name));
    }
    // Three downloads may run at once, and six files are queued in listing order a to f.
    env.downloadsAtOnce = 3;
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(false));
    QStringList counted;
    // New files reach the disk together at the end of the restore, not one sync each.
    bool syncDeferred = false;
    QObject::connect(&model, &RestoreViewModel::restoreProgressChanged, &model, [&] {
        if (!model.restoredFilesLog().isEmpty())
            counted = model.restoredFilesLog();
        // Checked on each progress signal, because the deferral can end soon after the restore
        // finishes.
        syncDeferred = syncDeferred || DeferredDiskSync::covers(destination.filePath(QStringLiteral("Docs/a")));
    });

    // The first file is held: the two after it go at the same time and end, the next one waits for a place, and all
    // are counted only after the first.
    driver->heldDownloads.insert(files[0]);
    // The task is kept and not awaited yet, so the test can watch the restore while a's download
    // is held.
    auto running = model.restore(model.findNode(folder), std::nullopt, destination.path());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return readBytes(destination.filePath(QStringLiteral("Docs/b"))) == "b"
                && readBytes(destination.filePath(QStringLiteral("Docs/c"))) == "c";
        },
        5000));
    // startedDownloads records start order. a, b and c start, and d waits because held a still
    // takes a place.
    EXPECT_EQ(driver->startedDownloads, files.mid(0, 3)) << "no more than three at once";
    // b and c are already on disk, but nothing is counted while a, which comes first in listing
    // order, is still unfinished.
    EXPECT_EQ(model.restoreCompletedCount(), 0);
    driver->heldDownloads.clear();
    // Releasing a lets the kept task run to its end.
    runTask(std::move(running));
    EXPECT_EQ(model.restoreErrorMessage(), std::nullopt);
    // counted keeps the last non-empty log seen, and it lists a to f in listing order.
    EXPECT_EQ(counted, names);
    EXPECT_TRUE(syncDeferred);
    // The deferral closes once the worker that synced lets go of it, which may be just after the restore has ended.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !DeferredDiskSync::covers(destination.filePath(QStringLiteral("Docs/a"))); }, 5000));
    EXPECT_EQ(readBytes(destination.filePath(QStringLiteral("Docs/f"))), "f");

    // After a failure no further download starts; those already under way end first.
    QDir(destination.filePath(QStringLiteral("Docs"))).removeRecursively();
    driver->startedDownloads.clear();
    driver->failingDownloads.insert(files[1]);
    // b fails. The expected start list ends at d, and the tree holds a, c and d, but not b, e or
    // f.
    runTask(model.restore(model.findNode(folder), std::nullopt, destination.path()));
    ASSERT_TRUE(model.restoreErrorMessage().has_value());
    EXPECT_EQ(driver->startedDownloads, files.mid(0, 4));
    EXPECT_EQ(treeBelow(destination.path()), (QStringList { "Docs", "Docs/a", "Docs/c", "Docs/d" }));
    EXPECT_FALSE(model.isRestoring());
}

TEST_F(RestoreMockTest, ASecondRestoreIsRefusedWhileOneRuns)
{
    const QString file = driver->addFile(QStringLiteral("f.txt"), root, "content");
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(false));
    CloudNode* node = model.findNode(file);
    // The first restore stops at its first wait; the second finds it running and does nothing.
    auto first = model.restore(node, std::nullopt, destination.path());
    ASSERT_TRUE(model.isRestoring());
    const QString phase = model.restoreCurrentFile();
    // The second call names another folder. Nothing is created there, and the phase text stays as
    // the first restore set it.
    runTask(model.restore(node, std::nullopt, destination.filePath(QStringLiteral("elsewhere"))));
    EXPECT_TRUE(model.isRestoring());
    EXPECT_EQ(model.restoreCurrentFile(), phase);
    runTask(std::move(first));
    EXPECT_FALSE(model.isRestoring());
    EXPECT_EQ(readBytes(destination.filePath("f.txt")), "content");
    EXPECT_FALSE(QFileInfo::exists(destination.filePath("elsewhere")));
    // The success message names the path of the single restored file.
    EXPECT_EQ(env.messages.message(), QStringLiteral("Saved to ") + destination.filePath("f.txt"));
}

TEST_F(RestoreMockTest, SignedOutFolderRestoreCreatesFoldersButNoFile)
{
    const QString folder = driver->addFolder(QStringLiteral("Docs"), root);
    const QString inner = driver->addFolder(QStringLiteral("Inner"), folder);
    driver->addFile(QStringLiteral("f"), inner, "x");
    RestoreViewModel model(env.services());
    runTask(model.loadRoots(false));
    CloudNode* node = model.findNode(folder);
    // Signing out happens after the tree has loaded, so only the restore runs signed out.
    driver->signedIn = false;
    runTask(model.restore(node, std::nullopt, destination.path()));
    EXPECT_EQ(model.restoreErrorMessage(), QStringLiteral("Restore failed: Not authenticated"));
    EXPECT_EQ(treeBelow(destination.path()), QStringList()) << "the walks already fail signed out";
    // The failure comes before any bytes are totalled or any file is named.
    EXPECT_EQ(model.totalRestoreBytes(), 0);
    EXPECT_EQ(model.restoreCurrentFile(), QString());
}

TEST_F(RestoreMockTest, ExportIsRefusedOrRetriedOnceAfterAScopeRequest)
{
    struct Case {
        const char* name;
        StorageProviderIdentifier provider;
        bool encryption;
        int scopeFailures; // first attempts refused for missing scope
        bool consentFails;
        bool otherFailure;
        std::optional<QString> expectedError;
        int expectedAttempts;
        int expectedScopeRequests;
        bool reported;
    };
    const QString failed = QStringLiteral("Export failed: server-side copy failed. You can download the backup "
                                          "locally from Restore and then upload manually if needed. See Logs for "
                                          "details.");
    const std::vector<Case> cases {
        { "encryption on", StorageProviderIdentifier::googleDrive, true, 0, false, false,
            QStringLiteral("Export is not available when encryption is enabled."), 0, 0, false },
        { "Dropbox", StorageProviderIdentifier::dropbox, false, 0, false, false,
            QStringLiteral("Export is only available for Google Drive"), 0, 0, false },
        { "copy succeeds", StorageProviderIdentifier::googleDrive, false, 0, false, false, std::nullopt, 1, 0, true },
        { "scope granted, retry succeeds", StorageProviderIdentifier::googleDrive, false, 1, false, false, std::nullopt,
            2, 1, true },
        { "scope declined", StorageProviderIdentifier::googleDrive, false, 1, true, false, failed, 1, 1, false },
        { "retry refused again", StorageProviderIdentifier::googleDrive, false, 2, false, false, failed, 2, 1, false },
        { "other failure", StorageProviderIdentifier::googleDrive, false, 0, false, true, failed, 1, 0, false },
    };
    const auto service = std::make_shared<GoogleAuthService>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRestoreServices local;
        local.driver = driver;
        local.provider = c.provider;
        local.encryption = c.encryption;
        local.googleTokens = std::make_shared<MockTokenProvider>();
        // refusals is captured by reference and counts down once per attempt. With 1, the first
        // attempt throws for missing scope and the retry succeeds. With 2, the retry is refused
        // again.
        int refusals = c.scopeFailures;
        const bool other = c.otherFailure;
        // other makes every attempt fail with an HTTP 500 error, which the case table expects to
        // bring no scope request and no retry.
        local.exportFolder = [&refusals, other](QString) -> QCoro::Task<QString> {
            if (other)
                throw DriveAPIError::httpError(500);
            // Post-decrement: the value is tested first, so a count of 1 refuses exactly once.
            if (refusals-- > 0)
                throw DriveAPIError::insufficientScope();
            co_return QStringLiteral("new-folder");
        };
        const bool consentFails = c.consentFails;
        // When consent fails, the scope request throws a sign-in cancel error. The case table
        // expects one attempt and no retry.
        local.requestScopes = [consentFails]() -> QCoro::Task<void> {
            if (consentFails)
                throw Error(QStringLiteral("GoogleSignIn"), -5, QStringLiteral("The user canceled the sign-in flow."));
            co_return;
        };
        // Each case gets its own fixture, so counters, opened addresses and the report file start
        // empty.
        RestoreViewModel model(local.services());
        model.attach(service);
        CloudNode node(
            CloudItem { QStringLiteral("src"), QStringLiteral("Docs"), {}, std::nullopt, std::nullopt, true });
        runTask(model.exportToDrive(&node));
        // The table caps retries at one: a declined scope stops after one attempt, and a second
        // refusal stops after two.
        EXPECT_EQ(model.errorMessage(), c.expectedError);
        EXPECT_EQ(local.exportAttempts, c.expectedAttempts);
        EXPECT_EQ(local.scopeRequests, c.expectedScopeRequests);
        const QString address = QStringLiteral("https://drive.google.com/drive/folders/new-folder");
        const QString written = QString::fromUtf8(local.reportFile());
        EXPECT_EQ(written.contains(QStringLiteral("Exported to Drive: ") + address), c.reported)
            << written.toStdString();
        // Only a successful export writes the report entry, opens the new folder's address once
        // and posts the success message.
        if (c.reported) {
            // Either JSON spacing is accepted, so the check does not depend on how the store lays
            // out its file.
            EXPECT_TRUE(written.contains(QStringLiteral("\"exportTargetId\":\"new-folder\""))
                || written.contains(QStringLiteral("\"exportTargetId\": \"new-folder\"")))
                << written.toStdString();
            EXPECT_TRUE(written.contains(QStringLiteral("Docs")));
            EXPECT_EQ(local.openedURLs, QList<QUrl> { QUrl(address) });
            EXPECT_EQ(local.messages.message(), QStringLiteral("Exported to Drive"));
        }
    }
}

TEST(RestoreTargetTest, UnsafeNamesAreToldApart)
{
    // Dots alone are refused only as "." and "..". A leading dot and "..." are allowed.
    const std::vector<std::pair<QString, bool>> cases {
        { QStringLiteral("report.pdf"), true },
        { QStringLiteral(".hidden"), true },
        { QStringLiteral("..."), true },
        { QString(), false },
        { QStringLiteral("."), false },
        { QStringLiteral(".."), false },
        { QStringLiteral("a/b"), false },
        { QStringLiteral("/"), false },
        { QString::fromUtf16(u"a\u0000b", 3), false },
    };
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(name.toStdString());
        // A name counts as safe exactly when no reason is given for refusing it.
        EXPECT_EQ(!RestoreTarget::unsafeNameReason(name).has_value(), safe);
    }
}

TEST(RestoreModelTest, NodesCompareByIdAndItemsByEveryField)
{
    const CloudItem item { QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("m"), std::nullopt, std::nullopt,
        false };
    CloudItem renamed = item;
    renamed.name = QStringLiteral("b");
    CloudItem sized = item;
    sized.size = 0;
    CloudItem timed = item;
    timed.modifiedTime = QString();
    // Changing only the name, only the size or only the modified time makes the items unequal.
    EXPECT_NE(item, renamed);
    EXPECT_NE(item, sized);
    EXPECT_NE(item, timed);
    // A size of 0 and no size at all also hash apart.
    EXPECT_NE(qHash(item), qHash(sized));
    CloudNode first(item);
    CloudNode second(renamed);
    second.setExpanded(true);
    second.setChildren(QList<CloudNode*> {});
    // Nodes compare and hash by id alone, so the name, the open state and the children do not
    // matter.
    EXPECT_TRUE(first == second);
    EXPECT_EQ(qHash(first), qHash(second));
    EXPECT_FALSE(first.isExpanded());
    // A node counts as listed once children are set, even an empty list.
    EXPECT_FALSE(first.isListed());
    EXPECT_TRUE(second.isListed());
}

TEST(RestoreModelTest, DisplayNamesAndPercentages)
{
    // Only a lower-case ".enc" suffix is taken off, once, and only when stripping is asked for.
    // ".enc" on its own becomes an empty name.
    const std::vector<std::tuple<QString, bool, QString>> names {
        { QStringLiteral("report.pdf.enc"), true, QStringLiteral("report.pdf") },
        { QStringLiteral("a.enc.enc"), true, QStringLiteral("a.enc") },
        { QStringLiteral(".enc"), true, QString() },
        { QStringLiteral("REPORT.ENC"), true, QStringLiteral("REPORT.ENC") },
        { QStringLiteral("report.pdf.enc"), false, QStringLiteral("report.pdf.enc") },
    };
    for (const auto& [name, strip, shown] : names)
        EXPECT_EQ(RestoreViewModel::displayName(name, strip), shown) << name.toStdString();
    // Fractions become whole percents clamped to 0..100 and rounded down: 0.999 gives 99, NaN and
    // negatives give 0, and infinity and 1e300 give 100.
    const std::vector<std::pair<double, int>> percents { { 0, 0 }, { 0.5, 50 }, { 0.999, 99 }, { 1, 100 },
        { std::nan(""), 0 }, { std::numeric_limits<double>::infinity(), 100 },
        { -std::numeric_limits<double>::infinity(), 0 }, { 1e300, 100 }, { -3, 0 } };
    for (const auto& [fraction, percent] : percents)
        EXPECT_EQ(RestoreViewModel::wholePercent(fraction), percent) << fraction;
    // Only a count of 1 takes the singular. 0 and 2 both take "items".
    EXPECT_EQ(RestoreViewModel::itemCount(1), QStringLiteral("1 item"));
    EXPECT_EQ(RestoreViewModel::itemCount(0), QStringLiteral("0 items"));
    EXPECT_EQ(RestoreViewModel::itemCount(2), QStringLiteral("2 items"));
}

TEST(TimelineNavigationTest, SelectionMovesWithoutWrapping)
{
    const QStringList ids { "new", "mid", "old" };
    struct Case {
        QStringList ids;
        QString selected;
        QString newer;
        QString older;
        bool atNewest;
        bool atOldest;
    };
    // An empty list counts as at the oldest. With no selection, newer is the first id and older
    // the last. An id not in the list has no neighbours and is at neither end.
    const std::vector<Case> cases {
        { {}, {}, {}, {}, false, true },
        { ids, {}, "new", "old", false, false },
        { ids, "new", {}, "mid", true, false },
        { ids, "mid", "new", "old", false, false },
        { ids, "old", "mid", {}, false, true },
        { ids, "gone", {}, {}, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.selected + " of " + c.ids.join(',')).toStdString());
        EXPECT_EQ(TimelineNavigation::newerId(c.ids, c.selected), c.newer);
        EXPECT_EQ(TimelineNavigation::olderId(c.ids, c.selected), c.older);
        EXPECT_EQ(TimelineNavigation::isAtNewest(c.ids, c.selected), c.atNewest);
        EXPECT_EQ(TimelineNavigation::isAtOldest(c.ids, c.selected), c.atOldest);
    }
}

TEST(TimelineNavigationTest, KeysAndSnapping)
{
    using Action = TimelineNavigation::KeyAction;
    const std::vector<std::tuple<int, QString, Action>> keys { { Qt::Key_Up, {}, Action::Newer },
        { Qt::Key_Down, {}, Action::Older }, { Qt::Key_K, "k", Action::Newer }, { Qt::Key_J, "j", Action::Older },
        { Qt::Key_K, "K", Action::None }, { Qt::Key_X, "x", Action::None }, { Qt::Key_Left, {}, Action::None } };
    for (const auto& [key, text, action] : keys)
        EXPECT_EQ(TimelineNavigation::keyAction(key, text), action) << key;

    const QStringList order { "a", "b", "c" };
    const QVariantMap positions { { "a", 20.0 }, { "b", 95.0 }, { "c", 105.0 } };
    // The message says b and c tie at 200, and b wins because it comes first in order.
    EXPECT_EQ(TimelineNavigation::nearestId(positions, order, 200), QStringLiteral("b")) << "a tie keeps the first";
    EXPECT_EQ(TimelineNavigation::nearestId(positions, order, 40), QStringLiteral("a"));
    // An empty position map gives an empty id.
    EXPECT_EQ(TimelineNavigation::nearestId({}, order, 200), QString());
}

} // namespace
} // namespace tarnwick::test
