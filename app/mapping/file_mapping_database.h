#pragma once

#include "app/mapping/database_migrator.h"
#include "app/mapping/database_pool.h"
#include "app/mapping/file_mapping.h"
#include "core/error.h"
#include "core/serial_queue.h"

#include <QCoroTask>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class FileMappingObservation;

// The one SQLite database of file mappings: where it lives, its schema and migrations, the one-time import of the
// legacy JSON mappings, and the queries and updates on the "fileMappings" table. Paths are compared exactly (Linux
// paths are case-sensitive). Lookups never throw: a database error gives the empty answer.
class FileMappingDatabase {
public:
    static constexpr auto readQueueLabel = "com.quorvane.Tarnwick.FileMappingDatabase.read";
    static constexpr auto startupFailurePrefix = "Failed to initialize database: ";
    // The unique index that makes rows without a root (or root id) replace each other.
    static inline const QString uniqueKeyIndex = QStringLiteral("idx_fileMappings_key");

    // The process-wide database, opened and migrated on first use; nullptr when that failed (the failure was
    // logged once and startupFailure() tells it).
    static FileMappingDatabase* shared();
    // The reported start-up failure of the shared database; empty when none happened (yet).
    static QString startupFailure();

    // Opens and migrates; throws on failure. In memory (or for previews) the database starts empty.
    explicit FileMappingDatabase(bool inMemory);
    ~FileMappingDatabase();
    FileMappingDatabase(const FileMappingDatabase&) = delete;
    FileMappingDatabase& operator=(const FileMappingDatabase&) = delete;

    // "<container>/Database/mappings.sqlite", its folder created; throws when there is no container.
    static QString databaseURL();
    // "<container>/mappings.json", or empty without a container.
    static QString legacyMappingsURL();

    static DatabaseMigrator migrator();
    // Imports the legacy mappings file inside the migration's transaction.
    static void importLegacyJSON(DatabaseConnection& db);

    DatabasePool& dbWriter() { return *m_dbWriter; }
    SerialQueue& readQueue() { return m_readQueue; }
    // Closes the connections of a file database; an in-memory one stays open.
    void close();

    // Lookups. An absent relativeTo or rootID matches only NULL columns. Where several rows match, the newest answers.
    std::optional<FileMapping> fetchMapping(const QString& vaultUID, const QString& canonicalPath,
        const std::optional<QString>& relativeTo, const std::optional<QString>& rootID);
    std::optional<FileMapping> fetchMapping(const QString& vaultUID, const QString& canonicalPath);
    std::optional<FileMapping> fetchFolderMapping(const QString& vaultUID, const QString& canonicalPath);
    std::optional<FileMapping> fetchMappingByDriveFileID(const QString& vaultUID, const QString& driveFileID);
    QHash<QString, FileMapping> fetchMappings(const QString& vaultUID, const QStringList& canonicalPaths,
        const std::optional<QString>& relativeTo, const std::optional<QString>& rootID);
    // The same rows as the skip check reads them (FileMapping::fromSkipCheckRow): a large walk reads one batch per
    // folder, and decoding the columns nobody reads would cost more than the lookup.
    QHash<QString, FileMapping> fetchSkipCheckMappings(const QString& vaultUID, const QStringList& canonicalPaths,
        const std::optional<QString>& relativeTo, const std::optional<QString>& rootID);
    // The same, of the direct entries of one folder: its files and subfolders, wherever they are on disk now.
    QHash<QString, FileMapping> fetchSkipCheckChildren(const QString& vaultUID, const QString& folderCanonicalPath,
        const std::optional<QString>& relativeTo, const std::optional<QString>& rootID);
    QStringList fetchRootFolderPaths(const QString& vaultUID);
    std::optional<qint64> mappingCount(const QString& vaultUID);

    QCoro::Task<std::optional<FileMapping>> fetchMappingAsync(QString vaultUID, QString canonicalPath);
    QCoro::Task<std::optional<FileMapping>> fetchFolderMappingAsync(QString vaultUID, QString canonicalPath);
    QCoro::Task<std::optional<FileMapping>> fetchMappingAsyncByDriveFileID(QString vaultUID, QString driveFileID);

    // The record a statement selecting `FileMapping::columnList` from `firstColumn` on stands on. A row that cannot
    // be decoded is logged and answered as nullopt, so that it never hides the rows read with it.
    static std::optional<FileMapping> decodeRow(const SQLite::Statement& row, int firstColumn = 0);
    static void logUnreadableRow(const SQLite::Statement& row, int pathColumn, const Error& error);
    // The record a statement selecting `FileMapping::skipCheckColumnList` stands on; logged and nullopt when it
    // cannot be decoded.
    static std::optional<FileMapping> decodeSkipCheckRow(const SQLite::Statement& row, const QString& vaultUID,
        const std::optional<QString>& relativeTo, const std::optional<QString>& rootID);

    // Updates inside a write transaction the caller opened; they throw the database's error.
    static void upsert(DatabaseConnection& db, const FileMapping& mapping);
    static void upsertAll(DatabaseConnection& db, const std::vector<FileMapping>& mappings);
    static int deleteMapping(DatabaseConnection& db, const QString& vaultUID, const QString& canonicalPath,
        const std::optional<QString>& relativeTo, const std::optional<QString>& rootID);

    // Deletes every row of the vault under the (canonicalised) root; throws.
    QCoro::Task<int> deleteMappingsAsync(QString vaultUID, QString relativeTo);
    // Deletes every row of the vault recorded under the backup root folder `rootID`, and the row recording that
    // folder itself; throws.
    QCoro::Task<int> deleteMappingsUnderBackupRootAsync(QString vaultUID, QString rootID);
    // Forgets the upload metadata of every row of the vault so no file passes the skip test; throws.
    QCoro::Task<void> clearMetadataAsync(QString vaultUID);
    // Moves every row of one vault to another; never fails, 0 on any error.
    QCoro::Task<int> renameVaultAsync(QString from, QString to);

    // The rows of the vault at these paths, now and after every committed change. Delete the observation to stop.
    std::unique_ptr<FileMappingObservation> observeMappings(const QString& vaultUID, const QStringList& canonicalPaths);

private:
    // The rows of a batch of paths under one root, selecting `columns`, each made by `decode` (nothing: left out).
    QHash<QString, FileMapping> fetchBatch(const std::string& columns, const QString& vaultUID,
        const QStringList& canonicalPaths, const std::optional<QString>& relativeTo,
        const std::optional<QString>& rootID,
        const std::function<std::optional<FileMapping>(const SQLite::Statement&)>& decode);
    std::optional<FileMapping> readMapping(
        const QString& vaultUID, const std::string& sql, const std::function<void(SQLite::Statement&)>& bindConditions);

    SerialQueue m_readQueue;
    std::unique_ptr<DatabasePool> m_dbWriter;
};

} // namespace tarnwick
