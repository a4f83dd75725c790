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

TEST_F(FileMappingQueries, SavingAgainWithAbsentOrEmptyRootsReplacesTheRow)
{
    const std::optional<QString> absent;
    const std::optional<QString> empty = QString("");
    struct Case {
        const char* name;
        std::optional<QString> relativeTo;
        std::optional<QString> rootID;
    };
    const std::vector<Case> cases = {
        { "no root, no root id", absent, absent },
        { "root, no root id", QStringLiteral("/r"), absent },
        { "no root, root id", absent, QStringLiteral("root") },
        { "empty root, no root id", empty, absent },
        { "empty root, empty root id", empty, empty },
        { "no root, empty root id", absent, empty },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/saved/") + QString::fromLatin1(c.name);
        FileMapping first = fileRow(vaultA, path, c.relativeTo, c.rootID, QStringLiteral("first"));
        FileMapping later = fileRow(vaultA, path, c.relativeTo, c.rootID, QStringLiteral("later"));
        later.lastUploadedSize = 99;
        save({ first });
        save({ later });
        const QHash<QString, FileMapping> batch = database->fetchMappings(vaultA, { path }, c.relativeTo, c.rootID);
        ASSERT_EQ(batch.size(), 1);
        EXPECT_EQ(batch.value(path), later);
        EXPECT_EQ(database->fetchMapping(vaultA, path), later);
        EXPECT_EQ(database->fetchMapping(vaultA, path, c.relativeTo, c.rootID), later);
        const int rows = database->dbWriter().read([&](DatabaseConnection& db) {
            SQLite::Statement& query = db.statement("SELECT COUNT(*) FROM fileMappings WHERE canonicalPath = ?");
            DatabaseConnection::bind(query, 1, path);
            db.step(query);
            return query.getColumn(0).getInt();
        });
        EXPECT_EQ(rows, 1);
    }

    // An absent root and an empty one are still told apart, by the key as by the lookups.
    save({ fileRow(vaultA, QStringLiteral("/both"), absent, absent, QStringLiteral("absent")),
        fileRow(vaultA, QStringLiteral("/both"), empty, absent, QStringLiteral("empty")) });
    EXPECT_EQ(
        database->fetchMapping(vaultA, QStringLiteral("/both"), absent, absent)->driveFileID, QStringLiteral("absent"));
    EXPECT_EQ(
        database->fetchMapping(vaultA, QStringLiteral("/both"), empty, absent)->driveFileID, QStringLiteral("empty"));
}

TEST_F(FileMappingQueries, PathUnderSeveralRootsAnswersItsNewestRow)
{
    save({ fileRow(vaultA, QStringLiteral("/p"), QStringLiteral("/a"), std::nullopt, QStringLiteral("older")) });
    save({ fileRow(vaultA, QStringLiteral("/p"), QStringLiteral("/b"), std::nullopt, QStringLiteral("newer")) });
    save({ fileRow(vaultA, QStringLiteral("/q"), QStringLiteral("/b"), std::nullopt, QStringLiteral("shared-id")) });
    save({ fileRow(vaultA, QStringLiteral("/r"), QStringLiteral("/a"), std::nullopt, QStringLiteral("shared-id")) });
    EXPECT_EQ(database->fetchMapping(vaultA, QStringLiteral("/p"))->driveFileID, QStringLiteral("newer"));
    EXPECT_EQ(runTask(database->fetchMappingAsync(vaultA, QStringLiteral("/p")))->driveFileID, QStringLiteral("newer"));
    EXPECT_EQ(
        database->fetchMappingByDriveFileID(vaultA, QStringLiteral("shared-id"))->canonicalPath, QStringLiteral("/r"));
}

TEST_F(FileMappingQueries, DatesThatCannotBeStoredAreSavedAsAbsent)
{
    // A modification time can be set far past year 9999 ("touch -d @400000000000").
    const QDateTime farFuture = QDateTime::fromSecsSinceEpoch(400000000000, Qt::UTC);
    struct Case {
        const char* name;
        QDateTime date;
    };
    const std::vector<Case> cases = {
        { "invalid", QDateTime() },
        { "after year 9999", farFuture },
        { "first instant of year 10000", utc(9999, 12, 31, 23, 59, 59, 999).addMSecs(1) },
        { "before year 1", utc(1, 1, 1).addMSecs(-1) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/dates/") + QString::fromLatin1(c.name);
        FileMapping row = fileRow(vaultA, path);
        row.lastBackupDate = c.date;
        row.lastUploadedMTime = c.date;
        row.lastRemoteVerificationDate = c.date;
        save({ row, fileRow(vaultA, path + QStringLiteral("-neighbour")) });

        const QHash<QString, FileMapping> batch = database->fetchMappings(
            vaultA, { path, path + QStringLiteral("-neighbour") }, QStringLiteral("/r"), QStringLiteral("root-1"));
        ASSERT_EQ(batch.size(), 2);
        const FileMapping read = batch.value(path);
        EXPECT_FALSE(read.lastBackupDate || read.lastUploadedMTime || read.lastRemoteVerificationDate);
        EXPECT_FALSE(read.isUnchanged(1234, c.date, false));
    }
    // The last storable instants are kept as they are.
    FileMapping edge = fileRow(vaultA, QStringLiteral("/dates/edges"));
    edge.lastBackupDate = utc(1, 1, 1);
    edge.lastUploadedMTime = utc(9999, 12, 31, 23, 59, 59, 999);
    save({ edge });
    EXPECT_EQ(database->fetchMapping(vaultA, QStringLiteral("/dates/edges")), edge);
}

TEST_F(FileMappingQueries, RowThatCannotBeDecodedIsLeftOutOfItsBatch)
{
    save({ fileRow(vaultA, QStringLiteral("/f/good")), fileRow(vaultA, QStringLiteral("/f/bad-text")),
        fileRow(vaultA, QStringLiteral("/f/bad-number")), fileRow(vaultA, QStringLiteral("/f/also-good")) });
    // What earlier versions wrote for an invalid date, and a number no date can be made of.
    database->dbWriter().write([](DatabaseConnection& db) {
        db.execute(QStringLiteral("UPDATE fileMappings SET lastUploadedMTime = '0000-00-00 -1:-1:-1.-01' "
                                  "WHERE canonicalPath = '/f/bad-text'"));
        db.execute(
            QStringLiteral("UPDATE fileMappings SET lastBackupDate = 1e300 WHERE canonicalPath = '/f/bad-number'"));
    });
    const QStringList paths = { QStringLiteral("/f/good"), QStringLiteral("/f/bad-text"),
        QStringLiteral("/f/bad-number"), QStringLiteral("/f/also-good") };
    QStringList found = database->fetchMappings(vaultA, paths, QStringLiteral("/r"), QStringLiteral("root-1")).keys();
    found.sort();
    EXPECT_EQ(found, QStringList({ "/f/also-good", "/f/good" }));
    EXPECT_FALSE(database->fetchMapping(vaultA, QStringLiteral("/f/bad-text")));
    EXPECT_TRUE(database->fetchMapping(vaultA, QStringLiteral("/f/good")));

    std::unique_ptr<FileMappingObservation> observation = database->observeMappings(vaultA, paths);
    QSignalSpy lists(observation.get(), &FileMappingObservation::mappingsChanged);
    ASSERT_TRUE(lists.wait(5000));
    EXPECT_EQ(lists.takeFirst().at(0).value<QList<FileMapping>>().size(), 2);
}

TEST_F(FileMappingQueries, TheSkipCheckReadDecodesOnlyWhatTheCheckReads)
{
    FileMapping full = fileRow(vaultA, QStringLiteral("/s/full"), QStringLiteral("/s"), QStringLiteral("root-1"));
    full.etag = QStringLiteral("etag");
    full.checksum = QStringLiteral("sum");
    save({ full, fileRow(vaultA, QStringLiteral("/s/old-backup-date"), QStringLiteral("/s"), QStringLiteral("root-1")),
        fileRow(vaultA, QStringLiteral("/s/bad-mtime"), QStringLiteral("/s"), QStringLiteral("root-1")) });
    database->dbWriter().write([](DatabaseConnection& db) {
        db.execute(QStringLiteral(
            "UPDATE fileMappings SET lastBackupDate = 1e300 WHERE canonicalPath = '/s/old-backup-date'"));
        db.execute(QStringLiteral("UPDATE fileMappings SET lastUploadedMTime = '0000-00-00 -1:-1:-1.-01' WHERE "
                                  "canonicalPath = '/s/bad-mtime'"));
    });
    const QHash<QString, FileMapping> rows = database->fetchSkipCheckMappings(vaultA,
        { QStringLiteral("/s/full"), QStringLiteral("/s/old-backup-date"), QStringLiteral("/s/bad-mtime") },
        QStringLiteral("/s"), QStringLiteral("root-1"));
    // A column the check never reads cannot cost a row; one it reads can.
    QStringList found = rows.keys();
    found.sort();
    EXPECT_EQ(found, QStringList({ "/s/full", "/s/old-backup-date" }));
    const FileMapping row = rows.value(QStringLiteral("/s/full"));
    EXPECT_EQ(row.vaultUID, full.vaultUID);
    EXPECT_EQ(row.relativeTo, full.relativeTo);
    EXPECT_EQ(row.rootID, full.rootID);
    EXPECT_EQ(row.driveFileID, full.driveFileID);
    EXPECT_EQ(row.providerID, full.providerID);
    EXPECT_EQ(row.isFolder, full.isFolder);
    EXPECT_EQ(row.lastUploadedSize, full.lastUploadedSize);
    EXPECT_EQ(row.lastUploadedMTime, full.lastUploadedMTime);
    EXPECT_EQ(row.isEncrypted, full.isEncrypted);
    EXPECT_EQ(row.etag, std::nullopt);
    EXPECT_EQ(row.checksum, std::nullopt);
    EXPECT_EQ(row.lastBackupDate, std::nullopt);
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

TEST_F(FileMappingQueries, AFoldersChildRowsAreItsOwnEntriesWhateverSortsBetweenThem)
{
    // Names that sort right before and after "sub/" byte by byte, and names no normalisation may merge.
    const QStringList children = { QStringLiteral("/r/f/a.txt"), QStringLiteral("/r/f/sub"),
        QStringLiteral("/r/f/sub!"), QStringLiteral("/r/f/sub-b"), QStringLiteral("/r/f/sub.c"),
        QStringLiteral("/r/f/sub0"), QStringLiteral("/r/f/line\nbreak"), QStringLiteral("/r/f/caf\u00e9"),
        QStringLiteral("/r/f/cafe\u0301"), QStringLiteral("/r/f/\ufffdraw"), QStringLiteral("/r/f/zzz") };
    std::vector<FileMapping> rows;
    for (const QString& path : children)
        rows.push_back(fileRow(vaultA, path, QStringLiteral("/r"), QStringLiteral("root-1"), path));
    for (const char* other : { "/r/f", "/r/f-", "/r/f0", "/r/fe", "/r/f/sub/deep.txt", "/r/f/sub/x/y", "/r/f/sub0/z",
             "/r/f/no-row/x.txt", "/r/f/zz/deeper/still" })
        rows.push_back(fileRow(vaultA, QString::fromUtf8(other), QStringLiteral("/r"), QStringLiteral("root-1")));
    rows.push_back(fileRow(vaultA, QStringLiteral("/r/f/other-root"), QStringLiteral("/r"), QStringLiteral("root-2")));
    rows.push_back(
        fileRow(vaultA, QStringLiteral("/r/f/other-base"), QStringLiteral("/r/f"), QStringLiteral("root-1")));
    rows.push_back(fileRow(vaultB, QStringLiteral("/r/f/other-vault"), QStringLiteral("/r"), QStringLiteral("root-1")));
    save(rows);

    const QHash<QString, FileMapping> found = database->fetchSkipCheckChildren(
        vaultA, QStringLiteral("/r/f"), QStringLiteral("/r"), QStringLiteral("root-1"));
    QStringList paths = found.keys();
    paths.sort();
    QStringList expected = children;
    expected.sort();
    EXPECT_EQ(paths, expected);
    for (const QString& path : children)
        EXPECT_EQ(found.value(path).driveFileID, path);

    save({ fileRow(vaultA, QStringLiteral("/top"), std::nullopt, std::nullopt),
        fileRow(vaultA, QStringLiteral("/top/below"), std::nullopt, std::nullopt) });
    EXPECT_EQ(database->fetchSkipCheckChildren(vaultA, QStringLiteral("/"), std::nullopt, std::nullopt).keys(),
        QStringList { QStringLiteral("/top") });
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
