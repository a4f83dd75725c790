// Restore over the Google Drive driver against the fake cloud: root finding and God Mode's several roots, revisions,
// file, revision and folder restores byte for byte (plain and encrypted), a tree of hostile names, download faults
// that must leave an existing file as it was, and the restore screen walked as a user walks it.

#include "restore_test_support.h"

#include "app/encryption/temp_file_encryptor.h"
#include "app/engine/restore/default_restore_driver.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_folder_resolver.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_driver.h"
#include "app/providers/google_drive/google_sign_in_client.h"
#include "app/restore/restore_view_model.h"
#include "app/services/keychain/keychain_store.h"
#include "core/platform/container_paths.h"
#include "tests/app/providers/google_drive/google_drive_test_support.h"
#include "tests/app/shell/qml_test_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

namespace tarnwick::test {
namespace {

// Builds the fake cloud's seed entry for a folder; createdTime is written only when given, so
// roots seeded with one can be ordered by it.
QJsonObject seededFolder(const QString& name, const QJsonArray& children = {}, const QString& createdTime = {})
{
    QJsonObject item { { QStringLiteral("name"), name }, { QStringLiteral("folder"), true },
        { QStringLiteral("children"), children } };
    if (!createdTime.isEmpty())
        item.insert(QStringLiteral("createdTime"), createdTime);
    return item;
}

// Builds a file seed whose current content is `content`; each entry of `older` becomes an earlier
// revision, base64-encoded like the content, and the revisions key is left out when there are
// none.
QJsonObject seededFile(const QString& name, const QByteArray& content, const QList<QByteArray>& older = {})
{
    QJsonObject item { { QStringLiteral("name"), name },
        { QStringLiteral("contentBase64"), QString::fromLatin1(content.toBase64()) } };
    QJsonArray revisions;
    // Each older revision gets the next day number in its modified time: with two older entries,
    // the first gets day 1 and the second day 2.
    int day = 1;
    for (const QByteArray& bytes : older)
        revisions.append(QJsonObject { { QStringLiteral("contentBase64"), QString::fromLatin1(bytes.toBase64()) },
            { QStringLiteral("modifiedTime"), QStringLiteral("2024-05-0%1T10:00:00Z").arg(day++) } });
    if (!revisions.isEmpty())
        item.insert(QStringLiteral("revisions"), revisions);
    return item;
}

// Follows `path` name by name through the array the fake cloud returned from seeding and returns
// the id of the last name matched; an empty path gives an empty string, the first of two equal
// names wins, and a name not found at its level keeps the previous match's id and level.
QString childID(const QJsonArray& created, const QStringList& path)
{
    QJsonArray level = created;
    QString id;
    for (const QString& name : path) {
        for (const QJsonValue& value : level) {
            if (value.toObject().value(QStringLiteral("name")).toString() == name) {
                id = value.toObject().value(QStringLiteral("id")).toString();
                // Moving into the match's children before the next name is what makes {"plain",
                // "a.txt"} find the a.txt inside plain, not the one inside sealed.
                level = value.toObject().value(QStringLiteral("children")).toArray();
                break;
            }
        }
    }
    return id;
}

// Byte i is (7i + i/1024) mod 256, so byte 1 is 7 and byte 1024 is (7168 + 1) mod 256 = 1; the i
// >> 10 term changes the bytes from one 1 KiB block to the next, so a block that lands in the
// wrong place fails a byte comparison.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + (i >> 10)) & 0xff);
    return bytes;
}

// The files of the private temporary folder, which a restore must leave as it found it.
QStringList privateTemporaryFiles()
{
    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot still
    // shows when tests compare this list before and after a restore.
    return QDir(ContainerPaths::privateTempDirectory()).entryList(QDir::Files | QDir::Hidden);
}

// The backup root's mapping row of the active vault while it lives.
class RecordedRoot {
public:
    // Saves one mapping row under the root pseudo path of the active vault pointing at remoteID,
    // and waits for the save so the model's next load of roots can see it.
    explicit RecordedRoot(const QString& remoteID)
    {
        const FileMapping row(FileMappingStore::activeVaultUID(), path(), std::nullopt, std::nullopt, remoteID,
            std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            false);
        runTask(FileMappingStore::shared().saveAll({ row }));
    }
    // Removes the same row and waits for the store's background work, so no later test finds this
    // root recorded.
    ~RecordedRoot()
    {
        FileMappingStore::shared().removeMapping(path(), std::nullopt, std::nullopt, false);
        FileMappingStore::shared().waitForBackgroundTasks();
    }
    // Copying is deleted so that only one object removes the row.
    RecordedRoot(const RecordedRoot&) = delete;
    RecordedRoot& operator=(const RecordedRoot&) = delete;

private:
    // Constructor and destructor share this one canonical path, so the row removed is the row
    // saved.
    static QString path() { return FileMappingStore::canonicalPath(FileMapping::rootPseudoPath); }
};

class RestoreDriveTest : public DriveCloudTest {
protected:
    // The signed-in user, the Drive driver and the services' token provider all hold the same
    // fake-cloud token.
    RestoreDriveTest()
        : service(std::make_shared<GoogleAuthService>(
            std::make_shared<GoogleSignInClient>(std::make_shared<FollowingBrowser>())))
    {
        service->setSignedInUser(signedInAda(driveToken()));
        env.driver = std::make_shared<GoogleDriveDriver>(service);
        env.provider = StorageProviderIdentifier::googleDrive;
        env.googleTokens = std::make_shared<FixedTokenProvider>(QStringList { driveToken() });
        // The model is built last, once env holds the driver, provider and tokens that
        // env.services() hands to it.
        model = makeModel();
    }

    // A view model over the fake cloud, with Drive's own search for God Mode's backup roots.
    std::unique_ptr<RestoreViewModel> makeModel()
    {
        RestoreServices services = env.services();
        // Replaces the services' root search with a listing of every backup-named folder in the
        // app data folder, which is what lets God Mode show several roots instead of one.
        services.listBackupRootFolders = [](QString accessToken) {
            return DriveFolderResolver::listFolders(
                QStringLiteral("TarnwickBackup"), QStringLiteral("appDataFolder"), std::move(accessToken));
        };
        auto made = std::make_unique<RestoreViewModel>(services);
        made->attach(service);
        return made;
    }

    // The content as the backup stores it: sealed with the master key when `encrypted`.
    QByteArray stored(const QByteArray& plain, bool encrypted)
    {
        // Plain content comes back unchanged, so a test can build one tree both ways with the same
        // call.
        if (!encrypted)
            return plain;
        // A fixed 32-byte master key is saved under the Drive key name before each sealing, so
        // every sealed content in a test uses the same key.
        KeychainStore::shared().save(QStringLiteral("com.quorvane.Tarnwick.encryption"),
            QStringLiteral("master_key.google_drive"), QByteArray(32, '\x5a'));
        QTemporaryDir scratch;
        const QString source = scratch.filePath(QStringLiteral("plain.bin"));
        writeBytes(source, plain);
        // The sealed copy is read back and its temporary file removed at once, so sealing leaves
        // nothing behind in the private temporary folder.
        const EncryptedCopy copy = TempFileEncryptor::shared().encryptToTempFile(source);
        const QByteArray sealed = readBytes(copy.path);
        copy.cleanup();
        // A sealed copy begins with the format's magic prefix; the check catches content that came
        // back unsealed.
        EXPECT_TRUE(sealed.startsWith("TRNWK"));
        return sealed;
    }

    // Seeds the backup root with the tree and loads it.
    QJsonArray seedBackup(const QJsonArray& items)
    {
        // Everything is seeded under one backup-named folder in the app data folder, then roots
        // are loaded without God Mode; the returned array is that folder's children, so childID
        // paths start below the root.
        const QJsonArray created
            = seed(QStringLiteral("appDataFolder"), { seededFolder(QStringLiteral("TarnwickBackup"), items) });
        runTask(model->loadRoots(false));
        return created.at(0).toObject().value(QStringLiteral("children")).toArray();
    }

    CloudNode* loaded(const QString& id)
    {
        // The expectation is non-fatal, so a missing node gives null and the test carries on until
        // it uses it.
        CloudNode* node = model->findNode(id);
        EXPECT_NE(node, nullptr);
        return node;
    }

    std::shared_ptr<GoogleAuthService> service;
    TestRestoreServices env;
    std::unique_ptr<RestoreViewModel> model;
    // Folder that restores write into; it is removed with the fixture.
    QTemporaryDir destination;
};

// Two older revisions plus the current content make three, and the driver and the model must both
// report that count.
TEST_F(RestoreDriveTest, FindsTheRootAndListsRevisionsNewestFirst)
{
    const QJsonArray created = seedBackup({ seededFile(QStringLiteral("a.txt"), "three", { "one", "two" }) });
    const QString file = childID(created, { "a.txt" });
    DefaultRestoreDriver restoreDriver(env.driver);
    // The driver's own root search and the root the model loaded must agree, and that root must be
    // the one the fixture seeded in the app data folder.
    EXPECT_EQ(runTask(restoreDriver.findBackupRootFolderID()), model->rootFolderId());
    EXPECT_TRUE(model->rootIsAppData());
    EXPECT_EQ(runTask(restoreDriver.listRevisions(file)).size(), 3);

    // An answer for a file that is no longer selected is dropped.
    model->setSelectedNodeId(file);
    // The request is made while the file is selected and run only after the selection is cleared,
    // so its answer arrives for a node no longer selected.
    auto stale = model->loadRevisions(file);
    model->setSelectedNodeId(std::nullopt);
    runTask(std::move(stale));
    EXPECT_TRUE(model->revisions().isEmpty());

    model->setSelectedNodeId(file);
    runTask(model->loadRevisions(file));
    ASSERT_EQ(model->revisions().size(), 3);
    // With no pick of its own, the model picks the first listed revision, the newest.
    EXPECT_EQ(model->selectedRevisionId(), model->revisions().first().id);
    // Modified times share one ISO string format, so string order is time order; a missing time
    // compares as an empty string, the lowest.
    for (qsizetype i = 1; i < model->revisions().size(); ++i)
        EXPECT_GE(model->revisions()[i - 1].modifiedTime.value_or(QString()),
            model->revisions()[i].modifiedTime.value_or(QString()));
}

// A list of revisions that a later request for the same file overtook never moves the revision picked meanwhile.
TEST_F(RestoreDriveTest, AnOvertakenRevisionListLeavesThePickAlone)
{
    const QJsonArray created = seedBackup({ seededFile(QStringLiteral("a.txt"), "three", { "one", "two" }) });
    const QString file = childID(created, { "a.txt" });
    model->setSelectedNodeId(file);
    // The stall is matched by method and by this file's revisions path only, so the file's other
    // requests run at normal speed.
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 500 },
        { QStringLiteral("method"), QStringLiteral("GET") },
        { QStringLiteral("path"),
            QString(QStringLiteral("/drive/v3/files/") + file + QStringLiteral("/revisions")) } });
    // Two requests for the same file; the one kept as `overtaken` finishes last, after a revision
    // has been picked from the other answer.
    auto overtaken = model->loadRevisions(file);
    runTask(model->loadRevisions(file));
    ASSERT_EQ(model->revisions().size(), 3);
    const QString oldest = model->revisions().last().id;
    // Picking the oldest differs from the default pick of the newest, so a late answer that reset
    // the pick would show.
    model->setSelectedRevisionId(oldest);

    runTask(std::move(overtaken));
    // Exactly one of the two requests met the stall.
    EXPECT_EQ(cloud.faultHits(QStringLiteral("stall")), 1);
    EXPECT_EQ(model->selectedRevisionIdText().toStdString(), oldest.toStdString());
    // The late answer must not leave the loading flag set either.
    EXPECT_FALSE(model->isLoadingRevisions());
}

TEST_F(RestoreDriveTest, RestoresAFileARevisionAndANestedFolderByteForByte)
{
    // An odd size, so it is not a whole number of any power-of-two block.
    const QByteArray big = pattern(3 * 1024 * 1024 + 17);
    // The same tree twice, stored plain and sealed.
    QJsonArray trees;
    // Two trees with one layout, named plain and sealed; in the sealed one every content, the
    // older revision included, goes through stored().
    for (const bool encrypted : { false, true })
        trees.append(seededFolder(encrypted ? QStringLiteral("sealed") : QStringLiteral("plain"),
            { seededFile(QStringLiteral("a.txt"), stored("current", encrypted), { stored("older", encrypted) }),
                seededFolder(QStringLiteral("Docs"),
                    { seededFile(QStringLiteral("big.bin"), stored(big, encrypted)),
                        seededFolder(
                            QStringLiteral("Inner"), { seededFile(QStringLiteral("x.txt"), stored("x", encrypted)) }),
                        seededFolder(QStringLiteral("Empty")) }) }));
    const QJsonArray created = seedBackup(trees);
    const QStringList temporaryBefore = privateTemporaryFiles();

    for (const QString& tree : { QStringLiteral("plain"), QStringLiteral("sealed") }) {
        SCOPED_TRACE(tree.toStdString());
        QTemporaryDir into;
        // Opening the tree's folder loads its children, without which loaded() would not find
        // a.txt.
        runTask(model->loadChildren(loaded(childID(created, { tree }))));
        const QString file = childID(created, { tree, QStringLiteral("a.txt") });
        runTask(model->restore(loaded(file), std::nullopt, into.path()));
        EXPECT_EQ(readBytes(into.filePath("a.txt")), "current");

        model->setSelectedNodeId(file);
        runTask(model->loadRevisions(file));
        ASSERT_EQ(model->revisions().size(), 2);
        const QString older = model->revisions().last().id;
        // Of the two revisions listed newest first, the last is the older one.
        runTask(model->restore(loaded(file), older, into.path()));
        EXPECT_EQ(readBytes(into.filePath("a.txt")), "older") << "a revision lands under the current name";

        // Restoring Docs brings its whole subtree: the large file, the nested Inner folder and the
        // Empty folder, which must still be created with nothing in it.
        runTask(model->restore(loaded(childID(created, { tree, QStringLiteral("Docs") })), std::nullopt, into.path()));
        EXPECT_EQ(model->restoreErrorMessage(), std::nullopt);
        // No staged download, ciphertext or plaintext is left beside the restored files or in the temporary folder.
        EXPECT_EQ(treeBelow(into.path()),
            (QStringList { "Docs", "Docs/Empty", "Docs/Inner", "Docs/Inner/x.txt", "Docs/big.bin", "a.txt" }));
        EXPECT_EQ(readBytes(into.filePath("Docs/big.bin")), big);
        EXPECT_EQ(readBytes(into.filePath("Docs/Inner/x.txt")), "x");
        EXPECT_EQ(privateTemporaryFiles(), temporaryBefore);
        EXPECT_FALSE(model->isRestoring());
        // The byte total returns to 0 once the restore is over.
        EXPECT_EQ(model->totalRestoreBytes(), 0);
        // The message names the folder of the last restore in the loop, Docs.
        EXPECT_EQ(env.messages.message(), QStringLiteral("Saved to ") + into.filePath("Docs"));
    }
}

TEST_F(RestoreDriveTest, ADownloadFaultLeavesTheExistingFileByteIdentical)
{
    // Two MiB is far past the 300000 bytes after which the reset fault cuts the response, so the
    // reset lands mid-file.
    const QByteArray fresh = pattern(2 * 1024 * 1024);
    const QByteArray previous = "the user's own copy";
    QByteArray tampered = stored(fresh, true);
    // Flipping the lowest bit of the last byte keeps the sealed file's size and header, and that
    // case needs no network fault.
    tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 0x01);
    const QJsonArray created = seedBackup(
        { seededFile(QStringLiteral("plain.bin"), fresh), seededFile(QStringLiteral("sealed.bin"), stored(fresh, true)),
            seededFile(QStringLiteral("tampered.bin"), tampered) });
    // Narrows a fault to GET requests on one file's path.
    const auto faultOn = [](const QString& fileID, QJsonObject fault) {
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        fault.insert(QStringLiteral("path"), QString(QStringLiteral("/drive/v3/files/") + fileID));
        return fault;
    };
    const QJsonObject serverError { { QStringLiteral("kind"), QStringLiteral("status") },
        { QStringLiteral("status"), 500 } };
    const QJsonObject resetMidFile { { QStringLiteral("kind"), QStringLiteral("reset") },
        { QStringLiteral("afterResponseBytes"), 300000 } };
    struct Case {
        const char* name;
        const char* file;
        std::optional<QJsonObject> fault;
    };
    // Each fault kind is used on a plain and on an encrypted file, and the altered file is
    // restored with no fault at all.
    const std::vector<Case> cases {
        { "HTTP 500", "plain.bin", serverError },
        { "reset mid-file", "plain.bin", resetMidFile },
        { "encrypted, HTTP 500", "sealed.bin", serverError },
        { "encrypted, reset mid-file", "sealed.bin", resetMidFile },
        { "encrypted, altered content fails authentication", "tampered.bin", std::nullopt },
    };
    const QStringList temporaryBefore = privateTemporaryFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = childID(created, { c.file });
        const QString target = destination.filePath(QString::fromLatin1(c.file));
        // The destination already holds the user's own bytes under the same name, so a failed
        // restore that still replaced the file would show.
        writeBytes(target, previous);
        if (c.fault)
            cloud.addFault(faultOn(file, *c.fault));
        runTask(model->restore(loaded(file), std::nullopt, destination.path()));
        ASSERT_TRUE(model->restoreErrorMessage().has_value());
        EXPECT_TRUE(model->restoreErrorMessage()->startsWith(QStringLiteral("Restore failed: ")));
        EXPECT_EQ(readBytes(target), previous);
        // Only that one file may be there: no staged, partial or decrypted copy beside it.
        EXPECT_EQ(treeBelow(destination.path()), QStringList { QString::fromLatin1(c.file) })
            << "no partial or plaintext file is left behind";
        EXPECT_EQ(privateTemporaryFiles(), temporaryBefore);
        // Removed so the next case's one-file tree check sees only its own file.
        QFile::remove(target);
    }
    // Two hits for each kind, matching the two cases that add each one.
    EXPECT_EQ(cloud.faultHits(QStringLiteral("status")), 2);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("reset")), 2);

    // Without a fault the same restores replace the file.
    for (const char* name : { "plain.bin", "sealed.bin" }) {
        // The same files are restored again with no new fault added, over the user's copy.
        writeBytes(destination.filePath(QString::fromLatin1(name)), previous);
        runTask(model->restore(loaded(childID(created, { name })), std::nullopt, destination.path()));
        EXPECT_EQ(readBytes(destination.filePath(QString::fromLatin1(name))), fresh) << name;
    }
}

TEST_F(RestoreDriveTest, AHostileTreeRestoresWhatIsSafeAndRefusesTheRest)
{
    // Docs holds two names that differ only in case, a file named "..", one holding a slash, one
    // with an empty name, a ".." folder with a file inside, and one ordinary subfolder.
    const QJsonArray created = seedBackup({ seededFolder(QStringLiteral("Docs"),
        { seededFile(QStringLiteral("Notes.txt"), "upper"), seededFile(QStringLiteral("notes.txt"), "lower"),
            seededFile(QStringLiteral(".."), "escape"), seededFile(QStringLiteral("a/b"), "slash"),
            seededFile(QString(), "empty"),
            seededFolder(QStringLiteral(".."), { seededFile(QStringLiteral("deep"), "d") }),
            seededFolder(QStringLiteral("ok"), { seededFile(QStringLiteral("inner.txt"), "inner") }) }) });
    // The restore goes into a subfolder of destination while the tree is listed from destination,
    // so anything written one level above the chosen folder would appear.
    const QString chosen = destination.filePath(QStringLiteral("chosen"));
    QDir().mkpath(chosen);
    runTask(model->restore(loaded(childID(created, { "Docs" })), std::nullopt, chosen));

    // Both case variants are restored as separate files, and of the rest only the ordinary
    // subfolder and its file appear.
    EXPECT_EQ(treeBelow(destination.path()),
        (QStringList { "chosen", "chosen/Docs", "chosen/Docs/Notes.txt", "chosen/Docs/notes.txt", "chosen/Docs/ok",
            "chosen/Docs/ok/inner.txt" }));
    EXPECT_EQ(readBytes(chosen + "/Docs/Notes.txt"), "upper");
    EXPECT_EQ(readBytes(chosen + "/Docs/notes.txt"), "lower");
    EXPECT_EQ(readBytes(chosen + "/Docs/ok/inner.txt"), "inner");
    // Four are refused: the ".." file, "a/b", the empty name and the ".." folder, whose own file
    // is not counted on its own.
    EXPECT_EQ(model->refusedEntries().size(), 4);
    ASSERT_TRUE(model->restoreErrorMessage().has_value());
    EXPECT_TRUE(model->restoreErrorMessage()->contains(QStringLiteral("4 item(s) with unsafe names")));
    EXPECT_FALSE(model->isRestoring());
}

TEST_F(RestoreDriveTest, GodModeShowsEveryBackupRootOldestFirstAndMarksTheRecordedOne)
{
    // Three roots share one name and each has its own creation time: the latest holds newer.txt,
    // the earliest holds older.txt, and the middle one is empty.
    const QJsonArray created = seed(QStringLiteral("appDataFolder"),
        { seededFolder(QStringLiteral("TarnwickBackup"), { seededFile(QStringLiteral("newer.txt"), "n") },
              QStringLiteral("2024-03-01T00:00:00Z")),
            seededFolder(QStringLiteral("TarnwickBackup"), { seededFile(QStringLiteral("older.txt"), "o") },
                QStringLiteral("2024-01-01T00:00:00Z")),
            seededFolder(QStringLiteral("TarnwickBackup"), {}, QStringLiteral("2024-02-01T00:00:00Z")) });
    const QString newer = created.at(0).toObject().value(QStringLiteral("id")).toString();
    const QString older = created.at(1).toObject().value(QStringLiteral("id")).toString();
    // Records the newer root as the vault's root; the row is removed when `recorded` goes out of
    // scope at the end of the test.
    const RecordedRoot recorded(newer);

    // In God Mode there is no single root: the tree and the root id stay empty, and the roots
    // appear as candidates instead.
    runTask(model->loadRoots(true));
    ASSERT_TRUE(model->isMultiRootMode());
    EXPECT_TRUE(model->rootNodes().isEmpty());
    EXPECT_EQ(model->rootFolderId(), std::nullopt);
    // The empty folder that is not the recorded root is left out.
    ASSERT_EQ(model->rootCandidates().size(), 2);
    // Candidates are ordered by creation time, oldest first, and only the recorded one is marked
    // current.
    EXPECT_EQ(model->rootCandidates()[0].id, older);
    EXPECT_FALSE(model->rootCandidates()[0].isCurrent);
    EXPECT_EQ(model->rootCandidates()[1].id, newer);
    EXPECT_TRUE(model->rootCandidates()[1].isCurrent);
    // A candidate's children are loaded with it, and findNode returns the very object the
    // candidate holds.
    ASSERT_EQ(model->rootCandidates()[0].children.size(), 1);
    const QString olderFile = model->rootCandidates()[0].children.first()->id();
    EXPECT_EQ(model->findNode(olderFile), model->rootCandidates()[0].children.first());

    // Without God Mode the recorded root is the one tree.
    runTask(model->loadRoots(false));
    EXPECT_FALSE(model->isMultiRootMode());
    EXPECT_EQ(model->rootFolderId(), newer);
    ASSERT_EQ(model->rootNodes().size(), 1);
    EXPECT_EQ(model->rootNodes().first()->item().name, QStringLiteral("newer.txt"));
}

// The restore screen as the main window keeps it, over the view model and the fake cloud: a file's newest revision
// restored, then an older one picked with the arrow and restored. A finished restore leaves the screen where it was;
// a reload (Refresh, or the tab shown again) opens the same folders, selects the same file and lists its revisions
// anew with the same one picked; the revision pane never lists another file's revisions.
TEST_F(RestoreDriveTest, TheScreenRestoresTheNewestRevisionThenAnOlderOneAndKeepsItsPlace)
{
    // Journal holds the encrypted diary.txt with one older revision and notes.txt with none;
    // Photos is there so the test can check it stays closed.
    const QJsonArray created
        = seedBackup({ seededFolder(QStringLiteral("Journal"),
                           { seededFile(QStringLiteral("diary.txt"), stored("newest", true), { stored("older", true) }),
                               seededFile(QStringLiteral("notes.txt"), stored("notes", true)) }),
            seededFolder(QStringLiteral("Photos"), { seededFile(QStringLiteral("beach.jpg"), "jpg") }) });
    const QString diary = childID(created, { "Journal", "diary.txt" });
    model->setStorageConnected(true);
    test::QmlTestEngine qml;
    // The view keeps its default of loading on appear, so showing it loads the roots without a
    // call from the test.
    QQuickWindow* window = qml.showSnippet(R"(import QtQuick
import Tarnwick.Shell
import Tarnwick.Restore
Rectangle {
    required property RestoreViewModel viewModel
    color: Theme.windowBackground
    RestoreView { anchors.fill: parent; viewModel: parent.viewModel }
})",
        QStringLiteral("Restore"), { { QStringLiteral("viewModel"), QVariant::fromValue(model.get()) } }, { 900, 600 },
        QString(), 100);
    ASSERT_NE(window, nullptr);
    QQuickItem* screen = window->contentItem();
    // Hiding and showing this Rectangle is how the test switches the tab away and back.
    QQuickItem* tab = screen->childItems().first();
    const auto shown = [screen](const QString& text) { return test::QmlTestEngine::findText(screen, text); };
    // Waits up to 10 s until no refresh, revision load or restore is running.
    const auto settled = [this] {
        return QTest::qWaitFor(
            [this] { return !model->isRefreshing() && !model->isLoadingRevisions() && !model->isRestoring(); }, 10000);
    };
    // Waits up to 5 s for the text, clicks it, lets the scene settle and waits for the model to go
    // idle; if the text never shows, the expectation fails and the click is skipped.
    const auto click = [&](const QString& text) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown(text) != nullptr; }, 5000)) << text.toStdString();
        if (QQuickItem* item = shown(text))
            test::QmlTestEngine::click(item);
        test::QmlTestEngine::settle(200);
        EXPECT_TRUE(settled());
    };
    // The folder chooser is answered before the button is clicked, because clicking asks for a
    // destination; the restored diary.txt is then read from that folder.
    const auto restoreInto = [&](const QTemporaryDir& folder) {
        answerNextFolderChooser(folder.path());
        click(QStringLiteral("Restore Selected Revision"));
        return readBytes(folder.filePath(QStringLiteral("diary.txt")));
    };
    // The tree with Journal open and diary.txt selected in it, the pane listing diary.txt's two revisions with
    // `picked` picked.
    const auto expectPlace = [&](const char* when, const QString& picked) {
        SCOPED_TRACE(when);
        EXPECT_NE(shown(QStringLiteral("diary.txt")), nullptr) << "Journal is no longer open";
        EXPECT_EQ(shown(QStringLiteral("beach.jpg")), nullptr) << "Photos was opened";
        EXPECT_EQ(model->selectedNodeIdText().toStdString(), diary.toStdString());
        EXPECT_EQ(model->selectedNodeObject(), model->findNode(diary));
        EXPECT_NE(shown(QStringLiteral("File: diary.txt")), nullptr);
        EXPECT_EQ(model->revisions().size(), 2);
        EXPECT_EQ(model->selectedRevisionIdText().toStdString(), picked.toStdString());
    };

    ASSERT_TRUE(settled());
    click(QStringLiteral("Journal"));
    click(QStringLiteral("diary.txt"));
    ASSERT_EQ(model->revisions().size(), 2);
    const QString newest = model->revisions().first().id;
    const QString older = model->revisions().last().id;
    QTemporaryDir first;
    EXPECT_EQ(restoreInto(first), "newest");
    expectPlace("after the restore", newest);

    // Counts revision listings before Refresh; exactly one more afterwards shows Refresh asked
    // anew and did not reuse the old list.
    const int listings = requests(QStringLiteral("drive.revisions.list"));
    click(QStringLiteral("Refresh"));
    expectPlace("after Refresh", newest);
    EXPECT_EQ(requests(QStringLiteral("drive.revisions.list")), listings + 1) << "the revisions were not listed anew";

    // The arrow picks the older revision before the tab is hidden and shown, so the reload must
    // keep a pick that is not the default.
    test::QmlTestEngine::click(test::QmlTestEngine::findItem(screen, QStringLiteral("olderRevisionButton")));
    tab->setVisible(false);
    tab->setVisible(true);
    test::QmlTestEngine::settle(200);
    EXPECT_TRUE(settled());
    expectPlace("after the tab was shown again", older);

    // Right after the click, before any answer, the pane must already be empty with nothing
    // picked; once settled it lists notes.txt's one revision.
    test::QmlTestEngine::click(shown(QStringLiteral("notes.txt")));
    EXPECT_EQ(model->selectedNodeIdText().toStdString(), childID(created, { "Journal", "notes.txt" }).toStdString());
    EXPECT_TRUE(model->revisions().isEmpty()) << "notes.txt is selected with diary.txt's revisions";
    EXPECT_EQ(model->selectedRevisionIdText().toStdString(), "");
    test::QmlTestEngine::settle(200);
    EXPECT_TRUE(settled());
    EXPECT_EQ(model->revisions().size(), 1);

    click(QStringLiteral("diary.txt"));
    // Selecting diary.txt again picks the newest by default, and only the arrow moves the pick to
    // the older one.
    EXPECT_EQ(model->selectedRevisionIdText().toStdString(), newest.toStdString());
    test::QmlTestEngine::click(test::QmlTestEngine::findItem(screen, QStringLiteral("olderRevisionButton")));
    EXPECT_EQ(model->selectedRevisionIdText().toStdString(), older.toStdString());
    // The label shows the older revision's own modified time, the first day number seededFile gave
    // out.
    EXPECT_NE(shown(QStringLiteral("Selected: diary.txt • 2024-05-01 10:00:00")), nullptr);
    QTemporaryDir second;
    EXPECT_EQ(restoreInto(second), "older");
    expectPlace("after the second restore", older);
    EXPECT_EQ(qml.warnings(), QStringList());
}

} // namespace
} // namespace tarnwick::test
