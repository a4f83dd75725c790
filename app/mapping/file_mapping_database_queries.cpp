#include "app/mapping/canonical_path_cache.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_observation.h"
#include "app/mapping/run_async.h"
#include "app/services/app_logger.h"
#include "core/error.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick {

namespace {
const std::string selectRows = std::string("SELECT ") + FileMapping::columnList + " FROM fileMappings ";
// The single-row lookups answer the newest of the matching rows (a path saved under several roots has several).
// Usually one row matches: going through them is cheaper than asking SQLite to sort or aggregate.
const std::string selectRowsWithId = std::string("SELECT id, ") + FileMapping::columnList + " FROM fileMappings ";

void bindOptional(SQLite::Statement& statement, int index, const std::optional<QString>& value)
{
    DatabaseConnection::bind(statement, index, value);
}

// A list of paths travels as one JSON array argument, so one prepared statement serves every list length.
std::string jsonArray(const QStringList& values)
{
    return QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact).toStdString();
}
} // namespace

void FileMappingDatabase::logUnreadableRow(const SQLite::Statement& row, int pathColumn, const Error& error)
{
    const SQLite::Column path = row.getColumn(pathColumn);
    AppLogger::log(QStringLiteral("[FileMappingDatabase] Left out an unreadable mapping row for %1: %2")
                       .arg(path.isText() ? DatabaseConnection::text(row, pathColumn) : QStringLiteral("(no path)"),
                           error.description()),
        LogLevel::Warn);
}

std::optional<FileMapping> FileMappingDatabase::decodeRow(const SQLite::Statement& row, int firstColumn)
{
    try {
        return FileMapping::fromRow(row, firstColumn);
    } catch (const Error& error) {
        logUnreadableRow(row, firstColumn + 1, error);
        return std::nullopt;
    }
}

std::optional<FileMapping> FileMappingDatabase::readMapping(
    const QString& vaultUID, const std::string& sql, const std::function<void(SQLite::Statement&)>& bindConditions)
{
    if (vaultUID.isEmpty())
        return std::nullopt;
    try {
        return m_dbWriter->read([&](DatabaseConnection& db) -> std::optional<FileMapping> {
            SQLite::Statement& query = db.statement(sql);
            DatabaseConnection::bind(query, 1, vaultUID);
            bindConditions(query);
            std::optional<FileMapping> newest;
            qint64 newestID = 0;
            while (db.step(query)) {
                const qint64 id = query.getColumn(0).getInt64();
                if (newest && id < newestID)
                    continue;
                if (std::optional<FileMapping> row = decodeRow(query, 1)) {
                    newest = std::move(row);
                    newestID = id;
                }
            }
            return newest;
        });
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<FileMapping> FileMappingDatabase::fetchMapping(const QString& vaultUID, const QString& canonicalPath,
    const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)
{
    static const std::string sql
        = selectRowsWithId + "WHERE vaultUID = ? AND canonicalPath = ? AND relativeTo IS ? AND rootID IS ?";
    return readMapping(vaultUID, sql, [&](SQLite::Statement& query) {
        DatabaseConnection::bind(query, 2, canonicalPath);
        bindOptional(query, 3, relativeTo);
        bindOptional(query, 4, rootID);
    });
}

std::optional<FileMapping> FileMappingDatabase::fetchMapping(const QString& vaultUID, const QString& canonicalPath)
{
    static const std::string sql = selectRowsWithId + "WHERE vaultUID = ? AND canonicalPath = ?";
    return readMapping(
        vaultUID, sql, [&](SQLite::Statement& query) { DatabaseConnection::bind(query, 2, canonicalPath); });
}

std::optional<FileMapping> FileMappingDatabase::fetchFolderMapping(
    const QString& vaultUID, const QString& canonicalPath)
{
    static const std::string sql = selectRowsWithId + "WHERE vaultUID = ? AND canonicalPath = ? AND isFolder = 1";
    return readMapping(
        vaultUID, sql, [&](SQLite::Statement& query) { DatabaseConnection::bind(query, 2, canonicalPath); });
}

std::optional<FileMapping> FileMappingDatabase::fetchMappingByDriveFileID(
    const QString& vaultUID, const QString& driveFileID)
{
    static const std::string sql = selectRowsWithId + "WHERE vaultUID = ? AND driveFileID = ?";
    return readMapping(
        vaultUID, sql, [&](SQLite::Statement& query) { DatabaseConnection::bind(query, 2, driveFileID); });
}

QHash<QString, FileMapping> FileMappingDatabase::fetchBatch(const std::string& columns, const QString& vaultUID,
    const QStringList& canonicalPaths, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID,
    const std::function<std::optional<FileMapping>(const SQLite::Statement&)>& decode)
{
    const std::string sql = "SELECT " + columns
        + " FROM fileMappings WHERE vaultUID = ? AND canonicalPath IN (SELECT value FROM json_each(?)) AND relativeTo "
          "IS ? AND rootID IS ?";
    QHash<QString, FileMapping> found;
    if (vaultUID.isEmpty() || canonicalPaths.isEmpty())
        return found;
    try {
        m_dbWriter->read([&](DatabaseConnection& db) {
            SQLite::Statement& query = db.statement(sql);
            DatabaseConnection::bind(query, 1, vaultUID);
            query.bind(2, jsonArray(canonicalPaths));
            bindOptional(query, 3, relativeTo);
            bindOptional(query, 4, rootID);
            while (db.step(query)) {
                if (std::optional<FileMapping> mapping = decode(query)) {
                    const QString key = mapping->canonicalPath;
                    found.insert(key, std::move(*mapping));
                }
            }
        });
    } catch (...) {
        return {};
    }
    return found;
}

QHash<QString, FileMapping> FileMappingDatabase::fetchMappings(const QString& vaultUID,
    const QStringList& canonicalPaths, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)
{
    return fetchBatch(FileMapping::columnList, vaultUID, canonicalPaths, relativeTo, rootID,
        [](const SQLite::Statement& row) { return decodeRow(row); });
}

QHash<QString, FileMapping> FileMappingDatabase::fetchSkipCheckMappings(const QString& vaultUID,
    const QStringList& canonicalPaths, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)
{
    // Only what the callers read is decoded: dates and texts of the other columns would cost more than the lookup.
    return fetchBatch(FileMapping::skipCheckColumnList, vaultUID, canonicalPaths, relativeTo, rootID,
        [&](const SQLite::Statement& row) { return decodeSkipCheckRow(row, vaultUID, relativeTo, rootID); });
}

std::optional<FileMapping> FileMappingDatabase::decodeSkipCheckRow(const SQLite::Statement& row,
    const QString& vaultUID, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)
{
    try {
        return FileMapping::fromSkipCheckRow(row, vaultUID, relativeTo, rootID);
    } catch (const Error& error) {
        logUnreadableRow(row, 0, error);
        return std::nullopt;
    }
}

QStringList FileMappingDatabase::fetchRootFolderPaths(const QString& vaultUID)
{
    QStringList roots;
    if (vaultUID.isEmpty())
        return roots;
    try {
        m_dbWriter->read([&](DatabaseConnection& db) {
            SQLite::Statement& query = db.statement(
                "SELECT canonicalPath, relativeTo FROM fileMappings WHERE vaultUID = ? AND isFolder = 1");
            DatabaseConnection::bind(query, 1, vaultUID);
            while (db.step(query)) {
                const SQLite::Column pathColumn = query.getColumn(0);
                if (!pathColumn.isText())
                    continue;
                const QString path = DatabaseConnection::text(query, 0);
                if (path.endsWith(u"encryption_config.json"))
                    continue;
                const SQLite::Column relativeColumn = query.getColumn(1);
                const QString relativeTo = relativeColumn.isText() ? DatabaseConnection::text(query, 1) : QString();
                if (relativeTo.isEmpty() || relativeTo == FileMapping::rootPseudoPath || relativeTo == path)
                    roots << path;
            }
        });
    } catch (...) {
        return {};
    }
    return roots;
}

std::optional<qint64> FileMappingDatabase::mappingCount(const QString& vaultUID)
{
    try {
        return m_dbWriter->read([&](DatabaseConnection& db) -> qint64 {
            SQLite::Statement& query = db.statement("SELECT COUNT(*) FROM fileMappings WHERE vaultUID = ?");
            DatabaseConnection::bind(query, 1, vaultUID);
            db.step(query);
            return query.getColumn(0).getInt64();
        });
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<FileMapping>> FileMappingDatabase::fetchMappingAsync(QString vaultUID, QString canonicalPath)
{
    // Built before the co_await: GCC 12 mishandles closures created inside a co_await expression.
    auto lookup
        = runAsync(m_readQueue, [this, vaultUID, canonicalPath] { return fetchMapping(vaultUID, canonicalPath); });
    co_return co_await std::move(lookup);
}

QCoro::Task<std::optional<FileMapping>> FileMappingDatabase::fetchFolderMappingAsync(
    QString vaultUID, QString canonicalPath)
{
    auto lookup = runAsync(
        m_readQueue, [this, vaultUID, canonicalPath] { return fetchFolderMapping(vaultUID, canonicalPath); });
    co_return co_await std::move(lookup);
}

QCoro::Task<std::optional<FileMapping>> FileMappingDatabase::fetchMappingAsyncByDriveFileID(
    QString vaultUID, QString driveFileID)
{
    auto lookup = runAsync(
        m_readQueue, [this, vaultUID, driveFileID] { return fetchMappingByDriveFileID(vaultUID, driveFileID); });
    co_return co_await std::move(lookup);
}

void FileMappingDatabase::upsert(DatabaseConnection& db, const FileMapping& mapping)
{
    static const std::string sql = std::string("INSERT OR REPLACE INTO fileMappings (") + FileMapping::columnList
        + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    SQLite::Statement& insert = db.statement(sql);
    mapping.bindRow(insert);
    db.run(insert);
}

void FileMappingDatabase::upsertAll(DatabaseConnection& db, const std::vector<FileMapping>& mappings)
{
    for (const FileMapping& mapping : mappings)
        upsert(db, mapping);
}

int FileMappingDatabase::deleteMapping(DatabaseConnection& db, const QString& vaultUID, const QString& canonicalPath,
    const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)
{
    SQLite::Statement& remove = db.statement(
        "DELETE FROM fileMappings WHERE vaultUID = ? AND canonicalPath = ? AND relativeTo IS ? AND rootID IS ?");
    DatabaseConnection::bind(remove, 1, vaultUID);
    DatabaseConnection::bind(remove, 2, canonicalPath);
    bindOptional(remove, 3, relativeTo);
    bindOptional(remove, 4, rootID);
    return db.run(remove);
}

QCoro::Task<int> FileMappingDatabase::deleteMappingsAsync(QString vaultUID, QString relativeTo)
{
    if (vaultUID.isEmpty())
        co_return 0;
    const QString root = CanonicalPathCache::shared().canonicalPath(relativeTo);
    auto removal = m_dbWriter->writeAsync([vaultUID, root](DatabaseConnection& db) {
        SQLite::Statement& remove = db.statement("DELETE FROM fileMappings WHERE vaultUID = ? AND relativeTo = ?");
        DatabaseConnection::bind(remove, 1, vaultUID);
        DatabaseConnection::bind(remove, 2, root);
        return db.run(remove);
    });
    co_return co_await std::move(removal);
}

QCoro::Task<int> FileMappingDatabase::deleteMappingsUnderBackupRootAsync(QString vaultUID, QString rootID)
{
    if (vaultUID.isEmpty() || rootID.isEmpty())
        co_return 0;
    auto removal = m_dbWriter->writeAsync([vaultUID, rootID](DatabaseConnection& db) {
        SQLite::Statement& remove
            = db.statement("DELETE FROM fileMappings WHERE vaultUID = ? AND (rootID = ? OR driveFileID = ?)");
        DatabaseConnection::bind(remove, 1, vaultUID);
        DatabaseConnection::bind(remove, 2, rootID);
        DatabaseConnection::bind(remove, 3, rootID);
        return db.run(remove);
    });
    co_return co_await std::move(removal);
}

QCoro::Task<void> FileMappingDatabase::clearMetadataAsync(QString vaultUID)
{
    if (vaultUID.isEmpty())
        co_return;
    auto clearing = m_dbWriter->writeAsync([vaultUID](DatabaseConnection& db) {
        SQLite::Statement& clear
            = db.statement("UPDATE fileMappings SET etag = NULL, lastUploadedSize = NULL, lastUploadedMTime = NULL, "
                           "lastBackupDate = NULL WHERE vaultUID = ?");
        DatabaseConnection::bind(clear, 1, vaultUID);
        db.run(clear);
    });
    co_await std::move(clearing);
}

QCoro::Task<int> FileMappingDatabase::renameVaultAsync(QString from, QString to)
{
    if (from.isEmpty() || to.isEmpty() || from == to)
        co_return 0;
    auto rename = runAsync(m_readQueue, [this, from, to] {
        try {
            return m_dbWriter->write([&](DatabaseConnection& db) {
                SQLite::Statement& statement = db.statement("UPDATE fileMappings SET vaultUID = ? WHERE vaultUID = ?");
                DatabaseConnection::bind(statement, 1, to);
                DatabaseConnection::bind(statement, 2, from);
                return db.run(statement);
            });
        } catch (...) {
            return 0;
        }
    });
    co_return co_await std::move(rename);
}

std::unique_ptr<FileMappingObservation> FileMappingDatabase::observeMappings(
    const QString& vaultUID, const QStringList& canonicalPaths)
{
    return std::make_unique<FileMappingObservation>(m_dbWriter.get(), vaultUID, canonicalPaths);
}

} // namespace tarnwick
