#include "app/mapping/canonical_path_cache.h"
#include "app/mapping/file_mapping_database.h"
#include "app/services/app_logger.h"
#include "app/services/run_environment.h"
#include "core/error.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace tarnwick {

namespace {
const QString createFinalTable = QStringLiteral("CREATE TABLE fileMappings_new (\n"
                                                "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                                "    vaultUID TEXT NOT NULL,\n"
                                                "    canonicalPath TEXT NOT NULL,\n"
                                                "    relativeTo TEXT,\n"
                                                "    rootID TEXT,\n"
                                                "    driveFileID TEXT NOT NULL,\n"
                                                "    lastBackupDate DATETIME,\n"
                                                "    etag TEXT,\n"
                                                "    isFolder BOOLEAN NOT NULL DEFAULT 0,\n"
                                                "    lastUploadedSize INTEGER,\n"
                                                "    lastUploadedMTime DATETIME,\n"
                                                "    checksum TEXT,\n"
                                                "    lastRemoteVerificationDate DATETIME,\n"
                                                "    isEncrypted BOOLEAN NOT NULL DEFAULT 0,\n"
                                                "    providerID TEXT,\n"
                                                "    UNIQUE(vaultUID, canonicalPath, relativeTo, rootID)\n"
                                                ")");

const QString allColumns = QStringLiteral(
    "id, vaultUID, canonicalPath, relativeTo, rootID, driveFileID, lastBackupDate, etag, isFolder, "
    "lastUploadedSize, lastUploadedMTime, checksum, lastRemoteVerificationDate, isEncrypted, providerID");

bool hasColumn(DatabaseConnection& db, const QString& column)
{
    return db.columns(QStringLiteral("fileMappings")).contains(column);
}

// Replaces "fileMappings" by a table of the final shape, keeping every row and its id.
void rebuildTable(DatabaseConnection& db)
{
    db.execute(createFinalTable);
    db.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_fileMappings_driveFileID ON fileMappings_new(driveFileID)"));
    db.execute(QStringLiteral("INSERT INTO fileMappings_new (") + allColumns + QStringLiteral(")\nSELECT ") + allColumns
        + QStringLiteral(" FROM fileMappings"));
    db.execute(QStringLiteral("DROP TABLE fileMappings"));
    db.execute(QStringLiteral("ALTER TABLE fileMappings_new RENAME TO fileMappings"));
}

void createVersion1(DatabaseConnection& db)
{
    db.execute(QStringLiteral("CREATE TABLE fileMappings (\n"
                              "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                              "    canonicalPath TEXT NOT NULL,\n"
                              "    relativeTo TEXT,\n"
                              "    rootID TEXT,\n"
                              "    driveFileID TEXT NOT NULL,\n"
                              "    lastBackupDate DATETIME,\n"
                              "    etag TEXT,\n"
                              "    isFolder BOOLEAN NOT NULL DEFAULT 0,\n"
                              "    lastUploadedSize INTEGER,\n"
                              "    lastUploadedMTime DATETIME,\n"
                              "    checksum TEXT,\n"
                              "    lastRemoteVerificationDate DATETIME,\n"
                              "    UNIQUE (canonicalPath, relativeTo, rootID) ON CONFLICT REPLACE\n"
                              ")"));
    db.execute(QStringLiteral("CREATE INDEX fileMappings_on_driveFileID ON fileMappings(driveFileID)"));
}

void addEncryptionState(DatabaseConnection& db)
{
    if (hasColumn(db, QStringLiteral("isEncrypted")))
        return;
    db.execute(QStringLiteral("ALTER TABLE fileMappings ADD COLUMN isEncrypted BOOLEAN NOT NULL DEFAULT 0"));
}

void addProviderID(DatabaseConnection& db)
{
    if (hasColumn(db, QStringLiteral("providerID")))
        return;
    db.execute(QStringLiteral("ALTER TABLE fileMappings ADD COLUMN providerID TEXT"));
    db.execute(QStringLiteral("UPDATE fileMappings SET providerID = 'google_drive' WHERE providerID IS NULL"));
    AppLogger::log(
        QStringLiteral("[FileMappingDatabase] Added providerID column and populated existing records"), LogLevel::Info);
}

void addVaultUID(DatabaseConnection& db)
{
    if (hasColumn(db, QStringLiteral("vaultUID")))
        return;
    const QString legacy = FileMapping::legacyVaultUID;
    db.execute(QStringLiteral("ALTER TABLE fileMappings ADD COLUMN vaultUID TEXT"));
    db.execute(QStringLiteral("UPDATE fileMappings SET vaultUID = '") + legacy
        + QStringLiteral("' WHERE providerID IS NULL OR providerID = 'google_drive'"));
    db.execute(QStringLiteral("DELETE FROM fileMappings WHERE providerID IN ('box', 'dropbox')"));
    db.execute(QStringLiteral("UPDATE fileMappings SET vaultUID = '") + legacy
        + QStringLiteral("' WHERE vaultUID IS NULL OR vaultUID = ''"));
    rebuildTable(db);
    AppLogger::log(
        QStringLiteral("[FileMappingDatabase] v5: Added vaultUID, triaged data, new unique key"), LogLevel::Info);
}

// Databases made before paths were compared exactly declared the path column case-insensitive; on Linux
// "a.txt" and "A.txt" are two files and must be two rows.
void comparePathsExactly(DatabaseConnection& db)
{
    if (!db.tableSql(QStringLiteral("fileMappings")).contains(QStringLiteral("NOCASE"), Qt::CaseInsensitive))
        return;
    // Index names are global: the old table's index would keep the rebuilt table from getting its own.
    db.execute(QStringLiteral("DROP INDEX IF EXISTS idx_fileMappings_driveFileID"));
    rebuildTable(db);
    AppLogger::log(QStringLiteral("[FileMappingDatabase] v6: Paths are compared case-sensitively"), LogLevel::Info);
}

// SQLite counts NULLs in a unique key as distinct, so rows saved without a root or root id never replaced each
// other: every save added a row, and a lookup could answer a stale one. The newest row of each key stays, and a
// unique index keys an absent value as an empty blob, which equals no text: absent values are one key, while an
// absent root and an empty one stay apart, as the lookups tell them apart. The index holds only the rows with an
// absent value (the table's own key already covers the others), so it costs the usual rows nothing. Stored values
// are left as they are.
void foldRowsWithAbsentRoots(DatabaseConnection& db)
{
    db.execute(QStringLiteral("DELETE FROM fileMappings WHERE EXISTS (SELECT 1 FROM fileMappings AS newer "
                              "WHERE newer.vaultUID = fileMappings.vaultUID "
                              "AND newer.canonicalPath = fileMappings.canonicalPath "
                              "AND newer.relativeTo IS fileMappings.relativeTo AND newer.rootID IS fileMappings.rootID "
                              "AND newer.id > fileMappings.id)"));
    const int folded = db.changes();
    db.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ") + FileMappingDatabase::uniqueKeyIndex
        + QStringLiteral(" ON fileMappings(vaultUID, canonicalPath, ifnull(relativeTo, x''), ifnull(rootID, x'')) "
                         "WHERE relativeTo IS NULL OR rootID IS NULL"));
    AppLogger::log(
        QStringLiteral("[FileMappingDatabase] v7: Folded %1 duplicate rows; absent roots now form one key").arg(folded),
        LogLevel::Info);
}

// Set by the import on the migrating thread, consumed once its transaction committed: the suffix the legacy file is
// moved aside under, or empty to leave it where it is.
thread_local QString legacyFileSuffix;

void moveLegacyFileAside()
{
    const QString suffix = std::exchange(legacyFileSuffix, QString());
    if (suffix.isEmpty())
        return;
    const QString path = FileMappingDatabase::legacyMappingsURL();
    if (!path.isEmpty() && QFile::exists(path))
        QFile::rename(path, path + suffix);
}
} // namespace

DatabaseMigrator FileMappingDatabase::migrator()
{
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), createVersion1);
    migrator.registerMigration(QStringLiteral("v3_add_encryption_state"), addEncryptionState);
    migrator.registerMigration(QStringLiteral("v4_add_provider_id"), addProviderID);
    migrator.registerMigration(QStringLiteral("v5_add_vault_uid"), addVaultUID);
    // The file is moved aside only once the import is committed, so a failed commit never strands it.
    migrator.registerMigration(QStringLiteral("import_json_v1"), importLegacyJSON, moveLegacyFileAside);
    migrator.registerMigration(QStringLiteral("v6_case_sensitive_paths"), comparePathsExactly);
    migrator.registerMigration(QStringLiteral("v7_one_key_for_absent_roots"), foldRowsWithAbsentRoots);
    return migrator;
}

void FileMappingDatabase::importLegacyJSON(DatabaseConnection& db)
{
    legacyFileSuffix.clear();
    // An in-memory database forgets what it imports, so it must not consume the file.
    if (isRunningForPreviews() || db.isInMemory())
        return;
    const QString path = legacyMappingsURL();
    if (path.isEmpty() || !QFile::exists(path))
        return;
    AppLogger::log(
        QStringLiteral("[FileMappingDatabase] Found legacy mappings.json, starting migration..."), LogLevel::Info);
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("FileMappingDatabase"), 1, file.errorString());
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            // A damaged file would otherwise fail every start; keep it aside for the user and open without it.
            const QString reason = parseError.error != QJsonParseError::NoError
                ? parseError.errorString()
                : QStringLiteral("The mappings file is not an object");
            AppLogger::log(QStringLiteral("[FileMappingDatabase] Migration failed: ") + reason
                    + QStringLiteral("; the file was moved aside as mappings.json.invalid"),
                LogLevel::Error);
            legacyFileSuffix = QStringLiteral(".invalid");
            return;
        }
        const QJsonObject entries = document.object();
        CanonicalPathCache& paths = CanonicalPathCache::shared();
        qint64 imported = 0;
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            FileMapping read;
            try {
                read = FileMapping::fromJson(entry.value());
            } catch (const Error& error) {
                // One broken entry must not keep every later start from opening the database.
                AppLogger::log(QStringLiteral("[FileMappingDatabase] Skipped undecodable legacy mapping \"%1\": %2")
                                   .arg(entry.key(), error.description()),
                    LogLevel::Warn);
                continue;
            }
            FileMapping mapping(FileMapping::legacyVaultUID, paths.canonicalPath(read.canonicalPath),
                read.relativeTo ? std::optional<QString>(paths.canonicalPath(*read.relativeTo)) : std::nullopt,
                read.rootID, read.driveFileID, read.providerID, read.lastBackupDate, read.etag, read.isFolder,
                read.lastUploadedSize, read.lastUploadedMTime, read.checksum, read.lastRemoteVerificationDate, false);
            upsert(db, mapping);
            ++imported;
        }
        AppLogger::log(
            QStringLiteral("[FileMappingDatabase] Migrated %1 mappings successfully.").arg(imported), LogLevel::Info);
        legacyFileSuffix = QStringLiteral(".migrated");
    } catch (...) {
        AppLogger::log(
            QStringLiteral("[FileMappingDatabase] Migration failed: ") + describeCurrentException(), LogLevel::Error);
        throw;
    }
}

} // namespace tarnwick
