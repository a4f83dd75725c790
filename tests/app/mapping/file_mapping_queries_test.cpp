#include "app/mapping/database_error.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_observation.h"
#include "tests/app/mapping/mapping_fixtures.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const QString vaultA = QStringLiteral("google_drive_a");
const QString vaultB = QStringLiteral("dropbox_b");

class FileMappingQueries : public TempEnvironmentTest {
protected:
    void save(std::vector<FileMapping> rows)
    {
        database->dbWriter().write([&](DatabaseConnection& db) { FileMappingDatabase::upsertAll(db, rows); });
    }

    std::unique_ptr<FileMappingDatabase> database = std::make_unique<FileMappingDatabase>(false);
};

FileMapping folderRow(const QString& vault, const QString& path, std::optional<QString> relativeTo)
{
    FileMapping row = fileRow(vault, path, std::move(relativeTo), QStringLiteral("root"), QStringLiteral("f"));
    row.isFolder = true;
    return row;
}

} // namespace

TEST_F(FileMappingQueries, PathsDifferingOnlyInCaseAreTwoRowsFoundExactly)
{
    save({ fileRow(vaultA, QStringLiteral("/r/a.txt"), {}, {}, QStringLiteral("lower")),
        fileRow(vaultA, QStringLiteral("/r/A.txt"), {}, {}, QStringLiteral("upper")) });
    EXPECT_EQ(database->mappingCount(vaultA), 2);
    EXPECT_EQ(database->fetchMapping(vaultA, QStringLiteral("/r/a.txt"))->driveFileID, QStringLiteral("lower"));
    EXPECT_EQ(database->fetchMapping(vaultA, QStringLiteral("/r/A.txt"))->driveFileID, QStringLiteral("upper"));
    EXPECT_FALSE(database->fetchMapping(vaultA, QStringLiteral("/R/A.TXT")));

    const QHash<QString, FileMapping> batch = database->fetchMappings(
        vaultA, { QStringLiteral("/r/a.txt"), QStringLiteral("/r/A.txt") }, std::nullopt, std::nullopt);
    EXPECT_EQ(batch.size(), 2);
}

TEST_F(FileMappingQueries, RowsAreScopedByVaultAndMissingRootsMatchOnlyNull)
{
    save({ fileRow(vaultA, QStringLiteral("/p"), std::nullopt, std::nullopt, QStringLiteral("null-root")),
        fileRow(vaultA, QStringLiteral("/p"), QString(""), std::nullopt, QStringLiteral("empty-root")),
        fileRow(vaultB, QStringLiteral("/p"), std::nullopt, std::nullopt, QStringLiteral("other-vault")) });
    EXPECT_EQ(database->fetchMapping(vaultA, QStringLiteral("/p"), std::nullopt, std::nullopt)->driveFileID,
        QStringLiteral("null-root"));
    EXPECT_EQ(database->fetchMapping(vaultA, QStringLiteral("/p"), QString(""), std::nullopt)->driveFileID,
        QStringLiteral("empty-root"));
    EXPECT_EQ(database->fetchMapping(vaultB, QStringLiteral("/p"))->driveFileID, QStringLiteral("other-vault"));
    EXPECT_EQ(database->fetchMappingByDriveFileID(vaultB, QStringLiteral("null-root")), std::nullopt);
    EXPECT_EQ(database->fetchMappingByDriveFileID(vaultA, QStringLiteral("empty-root"))->relativeTo, QString(""));

    // An empty vault never reaches the database; counting does and finds no row with an empty vault.
    EXPECT_FALSE(database->fetchMapping(QString(), QStringLiteral("/p")));
    EXPECT_TRUE(database->fetchMappings(QString(), { QStringLiteral("/p") }, std::nullopt, std::nullopt).isEmpty());
    EXPECT_EQ(database->mappingCount(QString()), 0);
}

TEST_F(FileMappingQueries, SavingTheSameKeyReplacesTheRowWithANewId)
{
    FileMapping first = fileRow(vaultA, QStringLiteral("/r/x"));
    FileMapping later = first;
    later.driveFileID = QStringLiteral("later");
    later.lastUploadedSize = 99;
    save({ first });
    const auto idOf = [this] {
        return database->dbWriter().read([](DatabaseConnection& db) {
            SQLite::Statement& query = db.statement("SELECT id FROM fileMappings");
            db.step(query);
            return query.getColumn(0).getInt64();
        });
    };
    const qint64 before = idOf();
    save({ later });
    EXPECT_EQ(database->mappingCount(vaultA), 1);
    EXPECT_NE(idOf(), before);
    EXPECT_EQ(database->fetchMapping(vaultA, QStringLiteral("/r/x")), later);
}

TEST_F(FileMappingQueries, FolderLookupsAndRootFolderList)
{
    FileMapping encryptionConfig = folderRow(vaultA, QStringLiteral("/enc/encryption_config.json"), std::nullopt);
    FileMapping plainFile = fileRow(vaultA, QStringLiteral("/file-root"), std::nullopt, QStringLiteral("root"));
    save({ folderRow(vaultA, QStringLiteral("/pseudo"), QStringLiteral("_tarnwick_root_")),
        folderRow(vaultA, QStringLiteral("/empty"), QString("")),
        folderRow(vaultA, QStringLiteral("/null"), std::nullopt),
        folderRow(vaultA, QStringLiteral("/self"), QStringLiteral("/self")),
        folderRow(vaultA, QStringLiteral("/self/nested"), QStringLiteral("/self")), encryptionConfig, plainFile,
        folderRow(vaultB, QStringLiteral("/other"), std::nullopt) });
    QStringList roots = database->fetchRootFolderPaths(vaultA);
    roots.sort();
    EXPECT_EQ(roots, QStringList({ "/empty", "/null", "/pseudo", "/self" }));
    EXPECT_TRUE(database->fetchRootFolderPaths(QString()).isEmpty());

    EXPECT_TRUE(database->fetchFolderMapping(vaultA, QStringLiteral("/self")));
    EXPECT_FALSE(database->fetchFolderMapping(vaultA, QStringLiteral("/file-root")));
    EXPECT_TRUE(runTask(database->fetchFolderMappingAsync(vaultA, QStringLiteral("/null"))));
    EXPECT_EQ(runTask(database->fetchMappingAsyncByDriveFileID(vaultA, QStringLiteral("f")))->vaultUID, vaultA);
}

TEST_F(FileMappingQueries, BatchLookupKeysRowsByStoredPath)
{
    save({ fileRow(vaultA, QStringLiteral("/r/1")), fileRow(vaultA, QStringLiteral("/r/2")),
        fileRow(vaultA, QStringLiteral("/r/3"), QStringLiteral("/other")) });
    const QHash<QString, FileMapping> found = database->fetchMappings(vaultA,
        { QStringLiteral("/r/1"), QStringLiteral("/r/2"), QStringLiteral("/r/3"), QStringLiteral("/r/none") },
        QStringLiteral("/r"), QStringLiteral("root-1"));
    EXPECT_EQ(found.size(), 2);
    EXPECT_TRUE(found.contains(QStringLiteral("/r/1")));
    EXPECT_TRUE(database->fetchMappings(vaultA, {}, QStringLiteral("/r"), QStringLiteral("root-1")).isEmpty());
}

TEST_F(FileMappingQueries, DeletingABackupRootExpandsTheTildeAndKeepsOtherVaults)
{
    const QString root = QDir::homePath() + QStringLiteral("/Photos");
    save({ fileRow(vaultA, root + QStringLiteral("/1.jpg"), root),
        fileRow(vaultA, root + QStringLiteral("/2.jpg"), root), fileRow(vaultB, root + QStringLiteral("/1.jpg"), root),
        fileRow(vaultA, QStringLiteral("/x"), QStringLiteral("/x")) });
    EXPECT_EQ(runTask(database->deleteMappingsAsync(vaultA, QStringLiteral("~/Photos/"))), 2);
    EXPECT_EQ(database->mappingCount(vaultA), 1);
    EXPECT_EQ(database->mappingCount(vaultB), 1);
    EXPECT_EQ(runTask(database->deleteMappingsAsync(QString(), root)), 0);
}

TEST_F(FileMappingQueries, ClearingMetadataKeepsRowsButFailsEverySkipTest)
{
    save({ fileRow(vaultA, QStringLiteral("/a")), fileRow(vaultB, QStringLiteral("/a")) });
    runTask(database->clearMetadataAsync(vaultA));
    const std::optional<FileMapping> cleared = database->fetchMapping(vaultA, QStringLiteral("/a"));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->driveFileID, QStringLiteral("id"));
    EXPECT_FALSE(cleared->etag || cleared->lastUploadedSize || cleared->lastUploadedMTime || cleared->lastBackupDate);
    EXPECT_FALSE(cleared->isUnchanged(1234, utc(2025, 2, 28, 9, 0, 0, 500), false));
    const std::optional<FileMapping> untouched = database->fetchMapping(vaultB, QStringLiteral("/a"));
    EXPECT_TRUE(untouched->isUnchanged(1234, utc(2025, 2, 28, 9, 0, 0, 500), false));
}

TEST_F(FileMappingQueries, RenamingAVaultMovesItsRowsAndRefusesEmptyOrEqualNames)
{
    save({ fileRow(vaultA, QStringLiteral("/1")), fileRow(vaultA, QStringLiteral("/2")) });
    EXPECT_EQ(runTask(database->renameVaultAsync(vaultA, vaultA)), 0);
    EXPECT_EQ(runTask(database->renameVaultAsync(QString(), vaultB)), 0);
    EXPECT_EQ(runTask(database->renameVaultAsync(vaultA, QString())), 0);
    EXPECT_EQ(runTask(database->renameVaultAsync(vaultA, vaultB)), 2);
    EXPECT_FALSE(database->fetchMapping(vaultA, QStringLiteral("/1")));
    EXPECT_EQ(database->mappingCount(vaultB), 2);
}

TEST_F(FileMappingQueries, BatchSaveIsAllOrNothing)
{
    std::vector<FileMapping> batch;
    for (int i = 0; i < 5; ++i)
        batch.push_back(fileRow(vaultA, QStringLiteral("/b/%1").arg(i)));
    int statements = 0;
    database->dbWriter().setStatementHookForTesting([&] {
        // BEGIN, then one statement per row: the third row fails.
        if (++statements == 4)
            throw DatabaseError(DatabaseError::InjectedFault, QStringLiteral("injected"));
    });
    EXPECT_THROW(save(batch), DatabaseError);
    database->dbWriter().setStatementHookForTesting({});
    EXPECT_EQ(database->mappingCount(vaultA), 0);
}

TEST_F(FileMappingQueries, ObservationDeliversTheListNowAndAfterEachCommittedChange)
{
    save({ fileRow(vaultA, QStringLiteral("/o/1")) });
    std::unique_ptr<FileMappingObservation> observation
        = database->observeMappings(vaultA, { QStringLiteral("/o/1"), QStringLiteral("/o/2") });
    QSignalSpy lists(observation.get(), &FileMappingObservation::mappingsChanged);
    ASSERT_TRUE(lists.wait(5000));
    EXPECT_EQ(lists.takeFirst().at(0).value<QList<FileMapping>>().size(), 1);

    save({ fileRow(vaultA, QStringLiteral("/o/2")), fileRow(vaultA, QStringLiteral("/o/unwatched")) });
    ASSERT_TRUE(lists.wait(5000));
    EXPECT_EQ(lists.takeLast().at(0).value<QList<FileMapping>>().size(), 2);

    std::unique_ptr<FileMappingObservation> empty = database->observeMappings(QString(), { QStringLiteral("/o/1") });
    QSignalSpy emptyLists(empty.get(), &FileMappingObservation::mappingsChanged);
    QSignalSpy finished(empty.get(), &FileMappingObservation::finished);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(emptyLists.count(), 0);
}
