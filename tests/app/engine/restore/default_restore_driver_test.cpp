// The restore driver over a mock storage driver: finding the backup root (recorded row, override, name search),
// signed-out answers, listings and revisions.

#include "app/engine/restore/default_restore_driver.h"

#include "app/mapping/file_mapping_store.h"
#include "core/error.h"
#include "core/storage/storage_error.h"
#include "tests/app/engine/restore/mock_restore_storage_driver.h"
#include "tests/support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string_view>

namespace tarnwick::test {
namespace {

int errorCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& error) {
        return error.code();
    }
    return 0;
}

class DefaultRestoreDriverTest : public ::testing::Test {
protected:
    ~DefaultRestoreDriverTest() override { recordRoot(std::nullopt); }

    // Records (or, with nothing, forgets) the backup root's mapping row of the active vault.
    static void recordRoot(const std::optional<QString>& remoteID)
    {
        const QString path = FileMappingStore::canonicalPath(FileMapping::rootPseudoPath);
        if (!remoteID) {
            FileMappingStore::shared().removeMapping(path, std::nullopt, std::nullopt, false);
            FileMappingStore::shared().waitForBackgroundTasks();
            return;
        }
        const FileMapping row(FileMappingStore::activeVaultUID(), path, std::nullopt, std::nullopt, *remoteID,
            std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            false);
        runTask(FileMappingStore::shared().saveAll({ row }));
    }

    std::shared_ptr<MockRestoreStorageDriver> driver = std::make_shared<MockRestoreStorageDriver>();
    DefaultRestoreDriver restoreDriver { driver };
};

TEST_F(DefaultRestoreDriverTest, FindsTheRootFromTheRecordedRowThenTheOverrideThenByName)
{
    struct Case {
        const char* name;
        StorageProviderIdentifier provider;
        bool recorded; // a row naming the recorded folder
        bool recordedGone; // its listing says the folder is gone
        bool recordedEmpty; // the row's remote id is empty
        bool override; // the driver has an override folder
        bool overrideGone;
        bool named; // a folder of the provider's root name exists at the top level
        const char* expected; // "recorded", "override", "named" or nothing
        int searches;
    };
    const std::vector<Case> cases {
        { "recorded root still lists, another of the name exists", StorageProviderIdentifier::googleDrive, true, false,
            false, false, false, true, "recorded", 0 },
        { "recorded root gone, override lists", StorageProviderIdentifier::box, true, true, false, true, false, true,
            "override", 0 },
        { "recorded root and override gone", StorageProviderIdentifier::box, true, true, false, true, true, true,
            "named", 1 },
        { "recorded root gone, nothing by name", StorageProviderIdentifier::dropbox, true, true, false, false, false,
            false, nullptr, 1 },
        { "row with an empty id is no row", StorageProviderIdentifier::dropbox, true, false, true, false, false, true,
            "named", 1 },
        { "no row, no override: Drive searches by name", StorageProviderIdentifier::googleDrive, false, false, false,
            false, false, true, "named", 1 },
        { "no row, override lists", StorageProviderIdentifier::box, false, false, false, true, false, true, "override",
            0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver = std::make_shared<MockRestoreStorageDriver>();
        driver->provider = c.provider;
        DefaultRestoreDriver rootFinder(driver);
        const QString rootName = c.provider == StorageProviderIdentifier::googleDrive ? QStringLiteral("TarnwickBackup")
                                                                                      : QStringLiteral(".tarnwick");
        const QString recorded = driver->addFolder(QStringLiteral("recorded"), std::nullopt);
        const QString overrideFolder = driver->addFolder(QStringLiteral("override"), std::nullopt);
        const QString named = c.named ? driver->addFolder(rootName, std::nullopt) : QString();
        // A folder of the other provider's name is never taken.
        driver->addFolder(c.provider == StorageProviderIdentifier::googleDrive ? QStringLiteral(".tarnwick")
                                                                               : QStringLiteral("TarnwickBackup"),
            std::nullopt);
        recordRoot(c.recorded ? std::optional(c.recordedEmpty ? QString() : recorded) : std::nullopt);
        if (c.recordedGone)
            driver->goneListings.insert(recorded);
        if (c.override)
            driver->rootOverride = overrideFolder;
        if (c.overrideGone)
            driver->goneListings.insert(overrideFolder);

        const std::map<std::string_view, QString> folders { { "recorded", recorded }, { "override", overrideFolder },
            { "named", named } };
        const std::optional<QString> expected
            = c.expected ? std::optional(folders.at(c.expected)) : std::optional<QString>();
        EXPECT_EQ(runTask(rootFinder.findBackupRootFolderID()), expected);
        EXPECT_EQ(driver->searches, c.searches);
    }
}

TEST_F(DefaultRestoreDriverTest, AFailingCheckOfTheRecordedRootIsThrownWithoutASearchByName)
{
    const QString recorded = driver->addFolder(QStringLiteral("recorded"), std::nullopt);
    driver->addFolder(QStringLiteral(".tarnwick"), std::nullopt);
    recordRoot(recorded);
    driver->failingListings.insert(recorded);
    EXPECT_THROW(runTask(restoreDriver.findBackupRootFolderID()), StorageError);
    EXPECT_EQ(driver->searches, 0);
}

TEST_F(DefaultRestoreDriverTest, SignedOutFindsNoRootAndEveryOtherCallFailsNotAuthenticated)
{
    const QString root = driver->addFolder(QStringLiteral(".tarnwick"), std::nullopt);
    driver->signedIn = false;
    EXPECT_EQ(runTask(restoreDriver.findBackupRootFolderID()), std::nullopt);
    QTemporaryDir destination;
    const std::vector<std::pair<const char*, std::function<void()>>> calls {
        { "listChildren", [&] { runTask(restoreDriver.listChildren(root)); } },
        { "findFolder", [&] { runTask(restoreDriver.findFolder(QStringLiteral("Docs"))); } },
        { "isInAppDataFolder", [&] { runTask(restoreDriver.isInAppDataFolder(root)); } },
        { "listRevisions", [&] { runTask(restoreDriver.listRevisions(root)); } },
        { "downloadFile",
            [&] { runTask(restoreDriver.downloadFile(root, destination.filePath("x"), std::nullopt, {})); } },
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorCode(call), 401);
        try {
            call();
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Tarnwick"));
            EXPECT_EQ(error.description(), QStringLiteral("Not authenticated"));
        }
    }
    EXPECT_FALSE(QFile::exists(destination.filePath("x")));
}

TEST_F(DefaultRestoreDriverTest, ListsEntriesAsItemsAndRevisionsAsTheDriverGivesThem)
{
    const QString root = driver->addFolder(QStringLiteral(".tarnwick"), std::nullopt);
    const QString docs = driver->addFolder(QStringLiteral("Docs"), root);
    const QString file = driver->addFile(QStringLiteral("a.txt"), root, "aaa");
    const QList<CloudItem> items = runTask(restoreDriver.listChildren(root));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0],
        (CloudItem {
            docs, QStringLiteral("Docs"), DefaultRestoreDriver::folderMimeType, std::nullopt, std::nullopt, true }));
    EXPECT_EQ(items[1],
        (CloudItem { file, QStringLiteral("a.txt"), DefaultRestoreDriver::fileMimeType, std::nullopt, 3, false }));
    EXPECT_EQ(runTask(restoreDriver.findFolder(QStringLiteral(".tarnwick"))), root);

    const QList<FileRevision> listed { { QStringLiteral("r2"), QStringLiteral("2024-05-02T10:00:00.000Z"), 7,
                                           QStringLiteral("a.txt") },
        { QStringLiteral("r1"), std::nullopt, std::nullopt, std::nullopt } };
    driver->revisions = listed;
    // Without revision support the file itself is its one revision, whatever the driver could list.
    EXPECT_EQ(runTask(restoreDriver.listRevisions(file)),
        (QList<FileRevision> { { file, std::nullopt, std::nullopt, std::nullopt } }));
    driver->supportsRevisions = true;
    EXPECT_EQ(runTask(restoreDriver.listRevisions(file)), listed);
}

} // namespace
} // namespace tarnwick::test
