#include "app/mapping/database_error.h"
#include "app/mapping/file_mapping_database.h"
#include "tests/app/mapping/mapping_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const QString vaultA = QStringLiteral("google_drive_a");
const QString vaultB = QStringLiteral("box_b");

std::vector<FileMapping> snapshot(FileMappingDatabase& database)
{
    return database.dbWriter().read([](DatabaseConnection& db) {
        std::vector<FileMapping> rows;
        SQLite::Statement& query = db.statement(std::string("SELECT ") + FileMapping::columnList
            + " FROM fileMappings ORDER BY vaultUID, canonicalPath, relativeTo, rootID");
        while (db.step(query))
            rows.push_back(FileMapping::fromRow(query));
        return rows;
    });
}

void seed(FileMappingDatabase& database)
{
    database.dbWriter().write([](DatabaseConnection& db) {
        for (int i = 0; i < 10; ++i)
            FileMappingDatabase::upsert(db, fileRow(vaultA, QStringLiteral("/seed/%1").arg(i)));
    });
}

// The writes whose interruption is tested, one transaction each.
std::vector<std::function<void()>> writesOn(FileMappingDatabase& database, int batchSize)
{
    std::vector<FileMapping> batch;
    for (int i = 0; i < batchSize; ++i)
        batch.push_back(fileRow(vaultA, QStringLiteral("/batch/%1").arg(i)));
    return {
        [&database, batch] {
            database.dbWriter().write([&](DatabaseConnection& db) { FileMappingDatabase::upsertAll(db, batch); });
        },
        [&database] {
            database.dbWriter().write([](DatabaseConnection& db) {
                FileMappingDatabase::deleteMapping(
                    db, vaultA, QStringLiteral("/seed/3"), QStringLiteral("/r"), QStringLiteral("root-1"));
            });
        },
        [&database] { runTask(database.clearMetadataAsync(vaultA)); },
        [&database] { runTask(database.renameVaultAsync(vaultA, vaultB)); },
    };
}

void runWritesUpTo(FileMappingDatabase& database, int batchSize, int count)
{
    const std::vector<std::function<void()>> writes = writesOn(database, batchSize);
    for (int i = 0; i < count; ++i)
        writes[size_t(i)]();
}

// Runs the writes, stopping at the first that fails as a crashing process would; returns how many completed.
int runWrites(FileMappingDatabase& database, int batchSize, const bool& faulted)
{
    int completed = 0;
    for (const auto& write : writesOn(database, batchSize)) {
        try {
            write();
        } catch (const DatabaseError&) {
        }
        if (faulted)
            break;
        ++completed;
    }
    return completed;
}

int statementCount(int batchSize)
{
    TempEnvironment env;
    FileMappingDatabase database(false);
    seed(database);
    int statements = 0;
    bool never = false;
    database.dbWriter().setStatementHookForTesting([&] { ++statements; });
    runWrites(database, batchSize, never);
    return statements;
}

// States after 0, 1, … writes, each from an undisturbed run that stops there.
std::vector<std::vector<FileMapping>> statesAfterEachWrite(int batchSize)
{
    std::vector<std::vector<FileMapping>> states;
    for (int stopAfter = 0; stopAfter <= 4; ++stopAfter) {
        TempEnvironment env;
        FileMappingDatabase database(false);
        seed(database);
        runWritesUpTo(database, batchSize, stopAfter);
        states.push_back(snapshot(database));
    }
    return states;
}

} // namespace

TEST(FileMappingCrashSafety, FailingAnyStatementLeavesTheStateOfTheCompletedWrites)
{
    constexpr int batchSize = 50;
    const std::vector<std::vector<FileMapping>> states = statesAfterEachWrite(batchSize);
    const int total = statementCount(batchSize);
    ASSERT_GT(total, batchSize);
    for (int failAt = 1; failAt <= total; ++failAt) {
        SCOPED_TRACE(failAt);
        TempEnvironment env;
        int completed = 0;
        {
            FileMappingDatabase database(false);
            seed(database);
            int statements = 0;
            bool faulted = false;
            database.dbWriter().setStatementHookForTesting([&] {
                if (++statements == failAt) {
                    faulted = true;
                    throw DatabaseError(DatabaseError::InjectedFault, QStringLiteral("injected"));
                }
            });
            completed = runWrites(database, batchSize, faulted);
            ASSERT_TRUE(faulted);
            database.dbWriter().setStatementHookForTesting({});
        }
        FileMappingDatabase reopened(false);
        EXPECT_EQ(snapshot(reopened), states[size_t(completed)]) << "after " << completed << " complete writes";
    }
}

TARNWICK_CHILD_PROCESS(dieAtStatement)
{
    const int dieAt = args.value(0).toInt();
    FileMappingDatabase database(false);
    int statements = 0;
    bool never = false;
    database.dbWriter().setStatementHookForTesting([&] {
        if (++statements == dieAt)
            std::_Exit(10);
    });
    runWrites(database, 5, never);
    return 0;
}

TEST(FileMappingCrashSafety, ProcessDyingAtAnyStatementLeavesAConsistentDatabase)
{
    constexpr int batchSize = 5;
    const std::vector<std::vector<FileMapping>> states = statesAfterEachWrite(batchSize);
    const int total = statementCount(batchSize);
    for (int dieAt = 1; dieAt <= total; ++dieAt) {
        SCOPED_TRACE(dieAt);
        TempEnvironment env;
        {
            FileMappingDatabase database(false);
            seed(database);
        }
        const int exitCode = runChild(QStringLiteral("dieAtStatement"), { QString::number(dieAt) });
        ASSERT_EQ(exitCode, 10);
        FileMappingDatabase reopened(false);
        const std::vector<FileMapping> after = snapshot(reopened);
        EXPECT_TRUE(std::find(states.begin(), states.end(), after) != states.end())
            << "the reopened database holds a state no sequence of whole writes produces";
    }
}

TEST(FileMappingCrashSafety, InterruptedMigrationResumesAndKeepsEveryRow)
{
    const auto buildVersion4 = [] {
        SQLite::Database db(
            FileMappingDatabase::databaseURL().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE tarnwick_migrations (identifier TEXT NOT NULL PRIMARY KEY);"
                "INSERT INTO tarnwick_migrations VALUES ('v1'), ('v3_add_encryption_state');"
                "CREATE TABLE fileMappings (id INTEGER PRIMARY KEY AUTOINCREMENT, canonicalPath TEXT NOT NULL COLLATE "
                "NOCASE, relativeTo TEXT, rootID TEXT, driveFileID TEXT NOT NULL, lastBackupDate DATETIME, etag TEXT, "
                "isFolder BOOLEAN NOT NULL DEFAULT 0, lastUploadedSize INTEGER, lastUploadedMTime DATETIME, checksum "
                "TEXT, lastRemoteVerificationDate DATETIME, isEncrypted BOOLEAN NOT NULL DEFAULT 0, UNIQUE "
                "(canonicalPath, relativeTo, rootID) ON CONFLICT REPLACE);"
                "INSERT INTO fileMappings (canonicalPath, relativeTo, rootID, driveFileID) VALUES "
                "('/m/1', '/m', 'r', 'a'), ('/m/2', '/m', 'r', 'b'), ('/m/3', '/m', 'r', 'c');");
    };
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        TempEnvironment env;
        buildVersion4();
        bool faulted = false;
        {
            // The hook is installed on a pool before the migrator runs, so open the pool by hand.
            std::unique_ptr<DatabasePool> pool = DatabasePool::openFile(FileMappingDatabase::databaseURL());
            int statements = 0;
            pool->setStatementHookForTesting([&] {
                if (++statements == failAt) {
                    faulted = true;
                    throw DatabaseError(DatabaseError::InjectedFault, QStringLiteral("injected"));
                }
            });
            try {
                FileMappingDatabase::migrator().migrate(*pool);
            } catch (const DatabaseError&) {
            }
        }
        FileMappingDatabase reopened(false);
        EXPECT_EQ(reopened.mappingCount(QStringLiteral("google_drive_legacy")), 3);
        if (!faulted)
            break;
    }
}
