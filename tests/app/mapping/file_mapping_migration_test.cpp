#include "app/mapping/database_error.h"
#include "app/mapping/file_mapping_database.h"
#include "tests/app/mapping/mapping_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const char* const version1Table = R"(CREATE TABLE fileMappings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    canonicalPath TEXT NOT NULL COLLATE NOCASE,
    relativeTo TEXT, rootID TEXT, driveFileID TEXT NOT NULL, lastBackupDate DATETIME, etag TEXT,
    isFolder BOOLEAN NOT NULL DEFAULT 0, lastUploadedSize INTEGER, lastUploadedMTime DATETIME, checksum TEXT,
    lastRemoteVerificationDate DATETIME,
    UNIQUE (canonicalPath, relativeTo, rootID) ON CONFLICT REPLACE);
CREATE INDEX fileMappings_on_driveFileID ON fileMappings(driveFileID);)";

// The shape databases had after "v5_add_vault_uid" before paths were compared exactly.
const char* const caseInsensitiveFinalTable = R"(CREATE TABLE fileMappings (
    id INTEGER PRIMARY KEY AUTOINCREMENT, vaultUID TEXT NOT NULL, canonicalPath TEXT NOT NULL COLLATE NOCASE,
    relativeTo TEXT, rootID TEXT, driveFileID TEXT NOT NULL, lastBackupDate DATETIME, etag TEXT,
    isFolder BOOLEAN NOT NULL DEFAULT 0, lastUploadedSize INTEGER, lastUploadedMTime DATETIME, checksum TEXT,
    lastRemoteVerificationDate DATETIME, isEncrypted BOOLEAN NOT NULL DEFAULT 0, providerID TEXT,
    UNIQUE(vaultUID, canonicalPath, relativeTo, rootID));
CREATE INDEX idx_fileMappings_driveFileID ON fileMappings(driveFileID);)";

enum class Shape { AfterV1, AfterV3, AfterV4, AfterImport };

struct OldDatabase {
    Shape shape;
    const char* name;
    QStringList applied;
};

// A new database file that records `applied` as its migrations; the test gives it the rest of an earlier shape.
SQLite::Database databaseRecording(const QStringList& applied)
{
    SQLite::Database db(FileMappingDatabase::databaseURL().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(std::string("CREATE TABLE ") + DatabaseMigrator::tableName + " (identifier TEXT NOT NULL PRIMARY KEY)");
    for (const QString& identifier : applied)
        db.exec(
            std::string("INSERT INTO ") + DatabaseMigrator::tableName + " VALUES ('" + identifier.toStdString() + "')");
    return db;
}

// Builds the database file the way an earlier version left it, with the migrations it had recorded.
void buildOldDatabase(const OldDatabase& old)
{
    SQLite::Database db = databaseRecording(old.applied);
    if (old.shape == Shape::AfterImport) {
        db.exec(caseInsensitiveFinalTable);
        db.exec("INSERT INTO fileMappings (id, vaultUID, canonicalPath, relativeTo, rootID, driveFileID, isFolder, "
                "isEncrypted, providerID, lastUploadedSize, lastUploadedMTime) VALUES "
                "(7, 'dropbox_a', '/r/A.txt', '/r', 'root', 'd1', 0, 1, 'dropbox', 5, '2025-01-02 03:04:05.678'), "
                "(9, 'google_drive_legacy', '/r', '_tarnwick_root_', 'root', 'g1', 1, 0, 'google_drive', NULL, NULL)");
        return;
    }
    db.exec(version1Table);
    if (old.shape != Shape::AfterV1)
        db.exec("ALTER TABLE fileMappings ADD COLUMN isEncrypted BOOLEAN NOT NULL DEFAULT 0");
    if (old.shape == Shape::AfterV4)
        db.exec("ALTER TABLE fileMappings ADD COLUMN providerID TEXT");
    db.exec("INSERT INTO fileMappings (id, canonicalPath, relativeTo, rootID, driveFileID, isFolder, lastUploadedSize, "
            "lastUploadedMTime) VALUES "
            "(3, '/r/a.txt', '/r', 'root', 'f1', 0, 10, '2025-01-02 03:04:05.678'), "
            "(4, '/r/b.txt', '/r', 'root', 'f2', 0, 20, NULL), "
            "(5, '/r/c.txt', '/r', 'root', 'f3', 0, 30, NULL), "
            "(6, '/r/d.txt', '/r', 'root', 'f4', 0, 40, NULL), "
            "(8, '/r/e.txt', '/r', 'root', 'f5', 0, 50, NULL)");
    if (old.shape == Shape::AfterV3)
        db.exec("UPDATE fileMappings SET isEncrypted = 1 WHERE id = 4");
    if (old.shape == Shape::AfterV4) {
        db.exec("UPDATE fileMappings SET providerID = CASE id WHEN 3 THEN 'google_drive' WHEN 4 THEN NULL "
                "WHEN 5 THEN 'box' WHEN 6 THEN 'dropbox' ELSE 'onedrive' END");
    }
}

struct Row {
    qint64 id;
    QString vault;
    QString path;
    QString provider;
    bool encrypted;
    bool operator==(const Row&) const = default;
};

std::vector<Row> rows()
{
    SQLite::Database db(FileMappingDatabase::databaseURL().toStdString());
    SQLite::Statement query(
        db, "SELECT id, vaultUID, canonicalPath, providerID, isEncrypted FROM fileMappings ORDER BY id");
    std::vector<Row> found;
    while (query.executeStep()) {
        found.push_back({ query.getColumn(0).getInt64(), QString::fromStdString(query.getColumn(1).getString()),
            QString::fromStdString(query.getColumn(2).getString()),
            QString::fromStdString(query.getColumn(3).getString()), query.getColumn(4).getInt() != 0 });
    }
    return found;
}

QString schemaText()
{
    SQLite::Database db(FileMappingDatabase::databaseURL().toStdString());
    SQLite::Statement query(db, "SELECT group_concat(sql, ';') FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
    query.executeStep();
    return QString::fromStdString(query.getColumn(0).getString());
}

void expectFinalSchema(FileMappingDatabase& database)
{
    database.dbWriter().read([](DatabaseConnection& db) {
        EXPECT_EQ(db.columns(QStringLiteral("fileMappings")),
            QStringList({ "id", "vaultUID", "canonicalPath", "relativeTo", "rootID", "driveFileID", "lastBackupDate",
                "etag", "isFolder", "lastUploadedSize", "lastUploadedMTime", "checksum", "lastRemoteVerificationDate",
                "isEncrypted", "providerID" }));
        EXPECT_FALSE(db.tableSql(QStringLiteral("fileMappings")).contains(QStringLiteral("NOCASE")));
        EXPECT_TRUE(db.tableSql(QStringLiteral("fileMappings"))
                        .contains(QStringLiteral("UNIQUE(vaultUID, canonicalPath, relativeTo, rootID)")));
        for (const char* name : { "idx_fileMappings_driveFileID", "idx_fileMappings_key" }) {
            SCOPED_TRACE(name);
            SQLite::Statement& index
                = db.statement("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?");
            index.bind(1, name);
            EXPECT_TRUE(db.step(index));
        }
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), FileMappingDatabase::migrator().identifiers());
    });
}

} // namespace

TEST(FileMappingMigration, EveryOlderShapeReachesTheCurrentSchemaWithItsRows)
{
    const QStringList upToV1 = { "v1" };
    const QStringList upToV3 = { "v1", "v3_add_encryption_state" };
    const QStringList upToV4 = { "v1", "v3_add_encryption_state", "v4_add_provider_id" };
    const QStringList upToImport
        = { "v1", "v3_add_encryption_state", "v4_add_provider_id", "v5_add_vault_uid", "import_json_v1" };
    const QString legacy = QStringLiteral("google_drive_legacy");
    struct Case {
        OldDatabase old;
        std::vector<Row> expected;
    };
    const std::vector<Case> cases = {
        { { Shape::AfterV1, "after v1", upToV1 },
            { { 3, legacy, "/r/a.txt", "google_drive", false }, { 4, legacy, "/r/b.txt", "google_drive", false },
                { 5, legacy, "/r/c.txt", "google_drive", false }, { 6, legacy, "/r/d.txt", "google_drive", false },
                { 8, legacy, "/r/e.txt", "google_drive", false } } },
        { { Shape::AfterV3, "after v3", upToV3 },
            { { 3, legacy, "/r/a.txt", "google_drive", false }, { 4, legacy, "/r/b.txt", "google_drive", true },
                { 5, legacy, "/r/c.txt", "google_drive", false }, { 6, legacy, "/r/d.txt", "google_drive", false },
                { 8, legacy, "/r/e.txt", "google_drive", false } } },
        // Box and Dropbox rows from before vaults existed cannot be placed in a vault and are dropped.
        { { Shape::AfterV4, "after v4", upToV4 },
            { { 3, legacy, "/r/a.txt", "google_drive", false }, { 4, legacy, "/r/b.txt", "", false },
                { 8, legacy, "/r/e.txt", "onedrive", false } } },
        { { Shape::AfterImport, "after v5, paths without case", upToImport },
            { { 7, "dropbox_a", "/r/A.txt", "dropbox", true }, { 9, legacy, "/r", "google_drive", false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old.name);
        TempEnvironment env;
        buildOldDatabase(c.old);
        {
            FileMappingDatabase database(false);
            expectFinalSchema(database);
        }
        EXPECT_EQ(rows(), c.expected);

        // Case-distinct paths are two rows now, also where the old table ignored case.
        FileMappingDatabase database(false);
        const QString vault = c.expected.front().vault;
        database.dbWriter().write([&](DatabaseConnection& db) {
            FileMappingDatabase::upsert(db, fileRow(vault, QStringLiteral("/r/CASE.txt")));
            FileMappingDatabase::upsert(db, fileRow(vault, QStringLiteral("/r/case.txt")));
        });
        EXPECT_EQ(database.mappingCount(vault),
            qint64(std::count_if(c.expected.begin(), c.expected.end(), [&](const Row& row) {
                return row.vault == vault;
            })) + 2);
    }
}

TEST(FileMappingMigration, RowsThatShouldHaveReplacedEachOtherAreFoldedToTheNewest)
{
    TempEnvironment env;
    {
        SQLite::Database db = databaseRecording({ "v1", "v3_add_encryption_state", "v4_add_provider_id",
            "v5_add_vault_uid", "import_json_v1", "v6_case_sensitive_paths" });
        db.exec(QString::fromLatin1(caseInsensitiveFinalTable).remove(QStringLiteral(" COLLATE NOCASE")).toStdString());
        // Saves of one file without a root or root id, each of which added a row; the newest has the largest id.
        db.exec("INSERT INTO fileMappings (id, vaultUID, canonicalPath, relativeTo, rootID, driveFileID, "
                "lastUploadedSize) VALUES "
                "(3, 'v', '/p', NULL, NULL, 'p-oldest', 1), (8, 'v', '/p', NULL, NULL, 'p-newest', 3), "
                "(5, 'v', '/p', NULL, NULL, 'p-middle', 2), "
                "(4, 'v', '/p', '', NULL, 'p-empty-root', 4), "
                "(6, 'v', '/q', '/r', NULL, 'q-old', 5), (7, 'v', '/q', '/r', NULL, 'q-new', 6), "
                "(9, 'v', '/q', NULL, '', 'q-empty-id', 7), "
                "(2, 'w', '/p', NULL, NULL, 'other-vault', 8)");
    }
    FileMappingDatabase database(false);
    expectFinalSchema(database);

    struct Kept {
        qint64 id;
        QString driveFileID;
        std::optional<QString> relativeTo;
        std::optional<QString> rootID;
        bool operator==(const Kept&) const = default;
    };
    const auto kept = [&] {
        return database.dbWriter().read([](DatabaseConnection& db) {
            std::vector<Kept> found;
            SQLite::Statement& query
                = db.statement("SELECT id, driveFileID, relativeTo, rootID FROM fileMappings ORDER BY id");
            while (db.step(query)) {
                found.push_back({ query.getColumn(0).getInt64(), DatabaseConnection::text(query, 1),
                    DatabaseConnection::optionalText(query, 2), DatabaseConnection::optionalText(query, 3) });
            }
            return found;
        });
    };
    const std::vector<Kept> expected = { { 2, "other-vault", std::nullopt, std::nullopt },
        { 4, "p-empty-root", QString(""), std::nullopt }, { 7, "q-new", QStringLiteral("/r"), std::nullopt },
        { 8, "p-newest", std::nullopt, std::nullopt }, { 9, "q-empty-id", std::nullopt, QString("") } };
    EXPECT_EQ(kept(), expected) << "the newest row of each key stays, its values as they were";
    EXPECT_EQ(database.fetchMapping(QStringLiteral("v"), QStringLiteral("/p"), std::nullopt, std::nullopt)->driveFileID,
        QStringLiteral("p-newest"));

    database.dbWriter().write([](DatabaseConnection& db) {
        FileMappingDatabase::upsert(db,
            fileRow(QStringLiteral("v"), QStringLiteral("/p"), std::nullopt, std::nullopt, QStringLiteral("p-saved")));
    });
    EXPECT_EQ(database.mappingCount(QStringLiteral("v")), 4);
    EXPECT_EQ(database.fetchMapping(QStringLiteral("v"), QStringLiteral("/p"), std::nullopt, std::nullopt)->driveFileID,
        QStringLiteral("p-saved"));
}

TARNWICK_CHILD_PROCESS(openMappingDatabase)
{
    try {
        FileMappingDatabase database(false);
        return 0;
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
}

TEST(FileMappingMigration, AnotherProcessMigratingMeanwhileIsNoFailure)
{
    TempEnvironment env;
    buildOldDatabase({ Shape::AfterV4, "after v4", { "v1", "v3_add_encryption_state", "v4_add_provider_id" } });
    std::unique_ptr<DatabasePool> pool = DatabasePool::openFile(FileMappingDatabase::databaseURL());
    sqlite3* handle = nullptr;
    pool->withWriter([&](DatabaseConnection& db) { handle = db.handle().getHandle(); });

    // This process has read which migrations are due; before it takes the write lock for the first of them, a second
    // process opens the same database and runs them all.
    struct Interleaving {
        bool started = false;
        int childExit = -1;
    } interleaving;
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* sql) {
            auto* step = static_cast<Interleaving*>(context);
            if (!step->started && std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN")) {
                step->started = true;
                step->childExit = runChild(QStringLiteral("openMappingDatabase"));
            }
            return 0;
        },
        &interleaving);

    EXPECT_NO_THROW(FileMappingDatabase::migrator().migrate(*pool));
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    ASSERT_TRUE(interleaving.started);
    EXPECT_EQ(interleaving.childExit, 0);
    pool.reset();

    FileMappingDatabase database(false);
    expectFinalSchema(database);
    EXPECT_EQ(rows().size(), 3u);
}

TEST(FileMappingMigration, DataMigrationsAfterReadingRowsAreConvertedOnce)
{
    TempEnvironment env;
    buildOldDatabase({ Shape::AfterV1, "after v1", { "v1" } });
    {
        FileMappingDatabase first(false);
    }
    {
        FileMappingDatabase second(false);
    }
    const std::vector<Row> found = rows();
    ASSERT_EQ(found.size(), 5u);
    FileMappingDatabase database(false);
    const std::optional<FileMapping> row = database.fetchMapping(QStringLiteral("google_drive_legacy"),
        QStringLiteral("/r/a.txt"), QStringLiteral("/r"), QStringLiteral("root"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->lastUploadedMTime, utc(2025, 1, 2, 3, 4, 5, 678));
    EXPECT_EQ(row->lastUploadedSize, 10);
}

TEST(FileMappingMigration, TableThatAlreadyHasVaultColumnIsLeftAsItIs)
{
    TempEnvironment env;
    {
        SQLite::Database db = databaseRecording({ "v1", "v3_add_encryption_state", "v4_add_provider_id" });
        db.exec(version1Table);
        db.exec("ALTER TABLE fileMappings ADD COLUMN isEncrypted BOOLEAN NOT NULL DEFAULT 0");
        db.exec("ALTER TABLE fileMappings ADD COLUMN providerID TEXT");
        db.exec("ALTER TABLE fileMappings ADD COLUMN vaultUID TEXT");
        db.exec("INSERT INTO fileMappings (canonicalPath, driveFileID, providerID, vaultUID) "
                "VALUES ('/x', 'b1', 'box', 'box_9')");
    }
    FileMappingDatabase database(false);
    EXPECT_EQ(database.mappingCount(QStringLiteral("box_9")), 1) << "no triage ran on a table that had vaults";
}

TEST(FileMappingMigration, FreshInstallationRunsEveryMigrationToTheCurrentSchema)
{
    TempEnvironment env;
    FileMappingDatabase database(false);
    expectFinalSchema(database);
    EXPECT_EQ(database.mappingCount(QStringLiteral("google_drive_legacy")), 0);
}

TEST(FileMappingMigration, NewerDatabaseIsRefusedAndLeftUntouched)
{
    TempEnvironment env;
    {
        FileMappingDatabase database(false);
        database.dbWriter().write([](DatabaseConnection& db) {
            FileMappingDatabase::upsert(db, fileRow(QStringLiteral("v"), QStringLiteral("/keep")));
            db.execute(QStringLiteral("INSERT INTO tarnwick_migrations VALUES ('v9_from_the_future')"));
        });
    }
    const QString schemaBefore = schemaText();
    const std::vector<Row> rowsBefore = rows();
    try {
        FileMappingDatabase database(false);
        FAIL() << "a newer database was opened";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), DatabaseError::UnknownSchema);
        EXPECT_TRUE(error.description().contains(QStringLiteral("v9_from_the_future")));
    }
    EXPECT_EQ(schemaText(), schemaBefore);
    EXPECT_EQ(rows(), rowsBefore);
}

TEST(FileMappingMigration, NoContainerIsTheTarnwickDomainErrorThree)
{
    TempEnvironment env;
    env.set("TARNWICK_GROUP_CONTAINER", "/proc/no-such-container");
    try {
        FileMappingDatabase::databaseURL();
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Tarnwick"));
        EXPECT_EQ(error.code(), 3);
        EXPECT_EQ(error.description(), QStringLiteral("App Group container not found"));
    }
}

TEST(FileMappingMigration, InMemoryDatabaseStartsEmptyAndNeverTouchesTheLegacyFile)
{
    TempEnvironment env;
    writeFile(FileMappingDatabase::legacyMappingsURL(),
        R"({"k":{"canonicalPath":"/a","driveFileID":"x","isFolder":false,"relativeTo":"/r","rootID":"1"}})");
    FileMappingDatabase database(true);
    EXPECT_TRUE(database.dbWriter().isInMemory());
    EXPECT_EQ(database.mappingCount(QStringLiteral("google_drive_legacy")), 0);
    EXPECT_TRUE(QFile::exists(FileMappingDatabase::legacyMappingsURL()));
}
