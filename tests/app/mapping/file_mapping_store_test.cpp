#include "app/mapping/database_error.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/backup_constants.h"
#include "core/platform/shared_defaults.h"
#include "tests/app/mapping/mapping_fixtures.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <future>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class FileMappingStoreTest : public TempEnvironmentTest {
protected:
    void setActiveVault(const QVariant& vault)
    {
        BackupConstants::sharedDefaults().setValue(FileMappingStore::activeVaultKey, vault);
    }

    QStringList auditLines()
    {
        store->waitForBackgroundTasks();
        QFile file(FileMappingStore::auditLogURL());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QString& line : lines)
            line = line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        return lines;
    }

    void failEveryStatement(bool fail)
    {
        if (fail) {
            database->dbWriter().setStatementHookForTesting(
                [] { throw DatabaseError(DatabaseError::InjectedFault, QStringLiteral("disk full")); });
        } else {
            database->dbWriter().setStatementHookForTesting({});
        }
    }

    std::unique_ptr<FileMappingDatabase> database = std::make_unique<FileMappingDatabase>(false);
    std::unique_ptr<FileMappingStore> store = std::make_unique<FileMappingStore>(database.get());
};

} // namespace

TEST_F(FileMappingStoreTest, EveryOperationWorksOnTheActiveVaultReadAtTheCall)
{
    for (const QVariant& unset : { QVariant(), QVariant(QString()) }) {
        setActiveVault(unset);
        EXPECT_EQ(FileMappingStore::activeVaultUID(), QStringLiteral("google_drive_legacy"));
    }
    setActiveVault(QStringLiteral("box_1"));
    store->upsertMapping(QStringLiteral("/data/./a.txt"), std::nullopt, QStringLiteral("r"), QStringLiteral("id-a"),
        std::nullopt, std::nullopt, std::nullopt, false, 3, std::nullopt, std::nullopt, std::nullopt, false);
    store->waitForBackgroundTasks();

    const std::optional<FileMapping> saved = store->mapping(QStringLiteral("/data/a.txt"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->vaultUID, QStringLiteral("box_1"));
    EXPECT_EQ(saved->providerID, QStringLiteral("google_drive"));
    EXPECT_FALSE(saved->relativeTo.has_value()) << "an absent root is NULL, not an empty text";

    setActiveVault(QStringLiteral("dropbox_2"));
    EXPECT_FALSE(store->mapping(QStringLiteral("/data/a.txt")));
    EXPECT_FALSE(runTask(store->mappingAsyncForDriveFileID(QStringLiteral("id-a"))));
    store->removeMappingForDriveFileID(QStringLiteral("id-a"), true);
    store->waitForBackgroundTasks();
    setActiveVault(QStringLiteral("box_1"));
    EXPECT_TRUE(runTask(store->mappingAsync(QStringLiteral("/data/a.txt"))));
}

TEST_F(FileMappingStoreTest, RemovalsStillQueuedWhenTheAccountChangesStayInTheirVault)
{
    const QString before = QStringLiteral("box_1");
    const QString after = QStringLiteral("dropbox_2");
    for (const QString& vault : { before, after }) {
        runTask(store->saveAll(
            { fileRow(vault, QStringLiteral("/x"), std::nullopt, std::nullopt, vault + QStringLiteral("-x")),
                fileRow(vault, QStringLiteral("/y"), std::nullopt, std::nullopt, QStringLiteral("shared-id")) }));
    }
    // Hold the writer's queue so that both removals are still waiting when the account changes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    database->dbWriter().runInBackground([released] { released.wait(); });
    setActiveVault(before);
    store->removeMapping(QStringLiteral("/x"), std::nullopt, std::nullopt, false);
    store->removeMappingForDriveFileID(QStringLiteral("shared-id"), false);
    setActiveVault(after);
    release.set_value();
    store->waitForBackgroundTasks();

    EXPECT_EQ(database->mappingCount(before), 0);
    EXPECT_EQ(database->mappingCount(after), 2) << "the new account's rows are untouched";
}

TEST_F(FileMappingStoreTest, LookupsUnderARootCanonicalisePathsAndRoot)
{
    runTask(store->saveAll({ fileRow(FileMappingStore::activeVaultUID(), QStringLiteral("/r/1")),
        fileRow(FileMappingStore::activeVaultUID(), QStringLiteral("/r/2")) }));
    const QHash<QString, FileMapping> found
        = store->mappings({ QStringLiteral("/r/./1"), QStringLiteral("/r/2/"), QStringLiteral("/r/3") },
            QStringLiteral("/r/"), QStringLiteral("root-1"));
    EXPECT_EQ(QStringList(found.keys()).size(), 2);
    EXPECT_TRUE(found.contains(QStringLiteral("/r/1")));

    EXPECT_TRUE(
        runTask(store->mappingAsync(QStringLiteral("/r/./1"), QStringLiteral("/r/"), QStringLiteral("root-1"))));
    EXPECT_FALSE(runTask(store->mappingAsync(QStringLiteral("/r/1"), QStringLiteral("/r"), QStringLiteral("root-2"))));
    EXPECT_FALSE(runTask(store->mappingAsync(QStringLiteral("/r/1"), std::nullopt, QStringLiteral("root-1"))));
}

TEST_F(FileMappingStoreTest, EmptySaveNeverTouchesTheDatabase)
{
    int statements = 0;
    database->dbWriter().setStatementHookForTesting([&] { ++statements; });
    runTask(store->saveAll({}));
    store->saveAllInBackground({});
    store->waitForBackgroundTasks();
    EXPECT_EQ(statements, 0);
}

TEST_F(FileMappingStoreTest, RemovalAuditLinesSayWhatBecameOfTheRow)
{
    const QString vault = FileMappingStore::activeVaultUID();
    runTask(store->saveAll({ fileRow(vault, QStringLiteral("/p/kept"), std::nullopt, std::nullopt, QStringLiteral("k")),
        fileRow(vault, QStringLiteral("/p/gone"), std::nullopt, std::nullopt, QStringLiteral("g")) }));

    store->removeMapping(QStringLiteral("/p/gone"), std::nullopt, std::nullopt, true);
    store->removeMapping(QStringLiteral("/p/never"), std::nullopt, std::nullopt, true);
    store->removeMapping(QStringLiteral("/p/kept"), std::nullopt, std::nullopt, false);
    store->removeMappingForDriveFileID(QStringLiteral("unknown"), true);
    store->waitForBackgroundTasks();
    EXPECT_FALSE(store->mapping(QStringLiteral("/p/kept")));
    store->saveAllInBackground(
        { fileRow(vault, QStringLiteral("/p/kept"), std::nullopt, std::nullopt, QStringLiteral("k")) });
    store->waitForBackgroundTasks();
    failEveryStatement(true);
    store->removeMapping(QStringLiteral("/p/kept"), std::nullopt, std::nullopt, true);
    store->removeMappingForDriveFileID(QStringLiteral("k"), true);
    store->waitForBackgroundTasks();
    failEveryStatement(false);
    store->removeMappingForDriveFileID(QStringLiteral("k"), true);

    EXPECT_EQ(auditLines(),
        QStringList({ "Removed mapping for path: /p/gone", "No mapping removed for path: /p/never (no matching row)",
            "Failed to remove mapping for path: /p/kept (disk full)",
            "Failed to remove mapping for DriveID: k (disk full)", "Removed mapping for DriveID: k" }));
}

TEST_F(FileMappingStoreTest, BookmarkRootRemovalAuditsOnlyASuccess)
{
    const QString vault = FileMappingStore::activeVaultUID();
    runTask(store->saveAll({ fileRow(vault, QStringLiteral("/root/a"), QStringLiteral("/root")) }));
    failEveryStatement(true);
    EXPECT_THROW(runTask(store->removeMappings(QStringLiteral("/root/"), true)), DatabaseError);
    failEveryStatement(false);
    EXPECT_TRUE(auditLines().isEmpty());
    runTask(store->removeMappings(QStringLiteral("/root/"), false));
    EXPECT_TRUE(auditLines().isEmpty());
    EXPECT_FALSE(store->mapping(QStringLiteral("/root/a")));

    runTask(store->saveAll({ fileRow(vault, QStringLiteral("/root/a"), QStringLiteral("/root")) }));
    runTask(store->removeMappings(QStringLiteral("/root/"), true));
    EXPECT_EQ(auditLines(), QStringList({ "Removed mappings for bookmark root: /root" }));
}

TEST_F(FileMappingStoreTest, RemovingTheRowsOfAGoneBackupRootKeepsOtherRootsAndVaults)
{
    const QString vault = FileMappingStore::activeVaultUID();
    runTask(store->saveAll({
        fileRow(vault, QStringLiteral("_root_record"), std::nullopt, std::nullopt, QStringLiteral("gone-root")),
        fileRow(vault, QStringLiteral("/r/a"), QStringLiteral("/r"), QStringLiteral("gone-root")),
        fileRow(vault, QStringLiteral("/r/b"), QStringLiteral("/r"), QStringLiteral("gone-root")),
        fileRow(vault, QStringLiteral("/r/c"), QStringLiteral("/r"), QStringLiteral("new-root")),
        fileRow(
            QStringLiteral("other-vault"), QStringLiteral("/r/a"), QStringLiteral("/r"), QStringLiteral("gone-root")),
    }));

    runTask(store->removeMappingsUnderBackupRoot(QStringLiteral("gone-root"), true));

    FileMappingDatabase* database = store->db();
    EXPECT_FALSE(database->fetchMapping(vault, QStringLiteral("/r/a")));
    EXPECT_FALSE(database->fetchMapping(vault, QStringLiteral("/r/b")));
    EXPECT_TRUE(database->fetchMapping(vault, QStringLiteral("/r/c")));
    EXPECT_FALSE(store->mapping(QStringLiteral("_root_record")));
    EXPECT_TRUE(database->fetchMapping(QStringLiteral("other-vault"), QStringLiteral("/r/a")));
    EXPECT_EQ(auditLines(), QStringList({ "Removed mappings under backup root: gone-root" }));
}

TEST_F(FileMappingStoreTest, ClearingMetadataIsAuditedEvenWhenTheUpdateFails)
{
    FakeClock clock(utc(2025, 3, 1, 10, 15, 30, 900));
    failEveryStatement(true);
    runTask(store->clearMetadataForEncryptionToggle());
    failEveryStatement(false);
    store->waitForBackgroundTasks();
    QFile file(FileMappingStore::auditLogURL());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
        QByteArray(
            "[2025-03-01T10:15:30Z] Cleared metadata (encryption toggle); mappings preserved for version upload\n"));
}

TEST_F(FileMappingStoreTest, AuditLinesFromManyThreadsComeOutWhole)
{
    QList<QFuture<void>> writers;
    for (int t = 0; t < 8; ++t) {
        writers << QtConcurrent::run([t] {
            for (int i = 0; i < 50; ++i)
                FileMappingStore::audit(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(200, u'x'));
        });
    }
    for (QFuture<void>& writer : writers)
        writer.waitForFinished();
    const QStringList lines = auditLines();
    ASSERT_EQ(lines.size(), 400);
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(u"thread ") && line.endsWith(QString(200, u'x'))) << line.toStdString();
}

TEST(FileMappingStoreWithoutDatabase, LookupsFindNothingAndAwaitedWritesThrow)
{
    TempEnvironment env;
    FileMappingStore store(nullptr);
    EXPECT_FALSE(store.mapping(QStringLiteral("/a")));
    EXPECT_TRUE(store.backupRootPaths().isEmpty());
    EXPECT_THROW(runTask(store.saveAll({ fileRow(QStringLiteral("v"), QStringLiteral("/a")) })), DatabaseError);
    EXPECT_THROW(runTask(store.removeMappings(QStringLiteral("/a"), true)), DatabaseError);
}
