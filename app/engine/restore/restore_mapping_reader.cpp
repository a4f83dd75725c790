#include "app/engine/restore/restore_mapping_reader.h"

#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/run_async.h"

namespace tarnwick {

QCoro::Task<std::optional<FileMapping>> RestoreMappingReader::rootMapping()
{
    FileMappingDatabase* database = FileMappingDatabase::shared();
    if (!database)
        co_return std::nullopt;
    const QString vault = FileMappingStore::activeVaultUID();
    const QString path = FileMappingStore::canonicalPath(FileMapping::rootPseudoPath);
    try {
        auto reading = runAsync(database->readQueue(),
            [database, vault, path] { return database->fetchMapping(vault, path, std::nullopt, std::nullopt); });
        std::optional<FileMapping> row = co_await std::move(reading);
        co_return row;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<FileMapping>> RestoreMappingReader::mappingForRemoteID(QString driveFileID)
{
    FileMappingDatabase* database = FileMappingDatabase::shared();
    if (!database)
        co_return std::nullopt;
    const QString vault = FileMappingStore::activeVaultUID();
    try {
        auto reading = runAsync(database->readQueue(),
            [database, vault, driveFileID] { return database->fetchMappingByDriveFileID(vault, driveFileID); });
        std::optional<FileMapping> row = co_await std::move(reading);
        co_return row;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace tarnwick
