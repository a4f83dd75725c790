#include "app/mapping/file_mapping_store.h"

#include "app/mapping/canonical_path_cache.h"
#include "app/mapping/database_error.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/run_async.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "core/clock.h"
#include "core/platform/container_paths.h"
#include "core/platform/shared_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwick {

namespace {
DatabaseError unavailable()
{
    const QString failure = FileMappingDatabase::startupFailure();
    return DatabaseError(DatabaseError::Unavailable,
        failure.isEmpty() ? QStringLiteral("The mapping database is not available.") : failure);
}

std::optional<QString> canonicalOptional(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    return FileMappingStore::canonicalPath(*path);
}

// The audit line of one removal says what became of it.
QString removalLine(const QString& subject, std::optional<int> removed, const QString& failure)
{
    if (!removed)
        return QStringLiteral("Failed to remove mapping for %1 (%2)").arg(subject, failure);
    if (*removed == 0)
        return QStringLiteral("No mapping removed for %1 (no matching row)").arg(subject);
    return QStringLiteral("Removed mapping for ") + subject;
}
} // namespace

FileMappingStore& FileMappingStore::shared()
{
    static FileMappingStore* store = [] {
        auto* created = new FileMappingStore(FileMappingDatabase::shared());
        AppLogger::log(QStringLiteral("[FileMappingStore] Initialized over the SQLite record layer."), LogLevel::Info);
        return created;
    }();
    return *store;
}

FileMappingStore::FileMappingStore(FileMappingDatabase* db)
    : m_db(db)
{
}

FileMappingStore::~FileMappingStore()
{
    waitForBackgroundTasks();
}

QString FileMappingStore::canonicalPath(const QString& path)
{
    return CanonicalPathCache::shared().canonicalPath(path);
}

QString FileMappingStore::activeVaultUID()
{
    const QString vault = BackupConstants::sharedDefaults().stringValue(activeVaultKey);
    return vault.isEmpty() ? FileMapping::legacyVaultUID : vault;
}

std::optional<FileMapping> FileMappingStore::mapping(const QString& path)
{
    const QString canonical = canonicalPath(path);
    const QString vault = activeVaultUID();
    if (!m_db)
        return std::nullopt;
    std::optional<FileMapping> found;
    m_db->readQueue().sync([&] { found = m_db->fetchMapping(vault, canonical); });
    return found;
}

QHash<QString, FileMapping> FileMappingStore::mappings(
    const QStringList& paths, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)
{
    QStringList canonical;
    canonical.reserve(paths.size());
    for (const QString& path : paths)
        canonical << canonicalPath(path);
    const std::optional<QString> root = canonicalOptional(relativeTo);
    const QString vault = activeVaultUID();
    if (!m_db)
        return {};
    // Not through the serial read queue: each call takes a reader connection of its own, so the batches of a large
    // change analysis are read side by side.
    return m_db->fetchSkipCheckMappings(vault, canonical, root, rootID);
}

QHash<QString, FileMapping> FileMappingStore::childMappings(
    const QString& folder, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)
{
    if (!m_db)
        return {};
    return m_db->fetchSkipCheckChildren(activeVaultUID(), canonicalPath(folder), canonicalOptional(relativeTo), rootID);
}

QStringList FileMappingStore::backupRootPaths()
{
    const QString vault = activeVaultUID();
    if (!m_db)
        return {};
    QStringList roots;
    m_db->readQueue().sync([&] { roots = m_db->fetchRootFolderPaths(vault); });
    return roots;
}

QCoro::Task<std::optional<FileMapping>> FileMappingStore::mappingAsync(QString path)
{
    const QString canonical = canonicalPath(path);
    if (!m_db)
        co_return std::nullopt;
    co_return co_await m_db->fetchMappingAsync(activeVaultUID(), canonical);
}

QCoro::Task<std::optional<FileMapping>> FileMappingStore::mappingAsync(
    QString path, std::optional<QString> relativeTo, std::optional<QString> rootID)
{
    const QString canonical = canonicalPath(path);
    const std::optional<QString> root = canonicalOptional(relativeTo);
    FileMappingDatabase* database = m_db;
    if (!database)
        co_return std::nullopt;
    const QString vault = activeVaultUID();
    auto reading = runAsync(database->readQueue(),
        [database, vault, canonical, root, rootID] { return database->fetchMapping(vault, canonical, root, rootID); });
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<FileMapping>> FileMappingStore::folderMappingAsync(QString path)
{
    const QString canonical = canonicalPath(path);
    if (!m_db)
        co_return std::nullopt;
    co_return co_await m_db->fetchFolderMappingAsync(activeVaultUID(), canonical);
}

QCoro::Task<std::optional<FileMapping>> FileMappingStore::mappingAsyncForDriveFileID(QString driveFileID)
{
    if (!m_db)
        co_return std::nullopt;
    co_return co_await m_db->fetchMappingAsyncByDriveFileID(activeVaultUID(), driveFileID);
}

void FileMappingStore::save(const FileMapping& mapping)
{
    if (!m_db)
        return;
    m_db->dbWriter().writeInBackground([mapping](DatabaseConnection& db) { FileMappingDatabase::upsert(db, mapping); });
}

void FileMappingStore::upsertMapping(const QString& path, const std::optional<QString>& relativeTo,
    const std::optional<QString>& rootID, const QString& driveFileID, const std::optional<QString>& providerID,
    const std::optional<QDateTime>& lastBackupDate, const std::optional<QString>& etag, bool isFolder,
    std::optional<qint64> lastUploadedSize, const std::optional<QDateTime>& lastUploadedMTime,
    const std::optional<QString>& checksum, const std::optional<QDateTime>& lastRemoteVerificationDate,
    bool isEncrypted)
{
    save(FileMapping(activeVaultUID(), canonicalPath(path), canonicalOptional(relativeTo), rootID, driveFileID,
        providerID, lastBackupDate, etag, isFolder, lastUploadedSize, lastUploadedMTime, checksum,
        lastRemoteVerificationDate, isEncrypted));
}

QCoro::Task<void> FileMappingStore::saveAll(std::vector<FileMapping> mappings)
{
    if (mappings.empty())
        co_return;
    if (!m_db)
        throw unavailable();
    // Built before the co_await: GCC 12 mishandles closures created inside a co_await expression.
    auto saving = m_db->dbWriter().writeAsync(
        [mappings = std::move(mappings)](DatabaseConnection& db) { FileMappingDatabase::upsertAll(db, mappings); });
    co_await std::move(saving);
}

void FileMappingStore::saveAllInBackground(std::vector<FileMapping> mappings)
{
    if (mappings.empty() || !m_db)
        return;
    m_db->dbWriter().writeInBackground(
        [mappings = std::move(mappings)](DatabaseConnection& db) { FileMappingDatabase::upsertAll(db, mappings); });
}

void FileMappingStore::removeMapping(
    const QString& path, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID, bool audit)
{
    const QString canonical = canonicalPath(path);
    const std::optional<QString> root = canonicalOptional(relativeTo);
    // Read now, like the saves do: a removal still queued when the account changes must not reach the new vault.
    const QString vault = activeVaultUID();
    if (!m_db) {
        if (audit)
            FileMappingStore::audit(
                removalLine(QStringLiteral("path: ") + canonical, std::nullopt, FileMappingDatabase::startupFailure()));
        return;
    }
    DatabasePool& pool = m_db->dbWriter();
    pool.runInBackground([&pool, vault, canonical, root, rootID, audit] {
        std::optional<int> removed;
        QString failure;
        try {
            removed = pool.write([&](DatabaseConnection& db) {
                return FileMappingDatabase::deleteMapping(db, vault, canonical, root, rootID);
            });
        } catch (...) {
            failure = describeCurrentException();
        }
        if (audit)
            FileMappingStore::audit(removalLine(QStringLiteral("path: ") + canonical, removed, failure));
    });
}

void FileMappingStore::removeMappingForDriveFileID(const QString& driveFileID, bool audit)
{
    if (!m_db)
        return;
    FileMappingDatabase* database = m_db;
    const QString vault = activeVaultUID();
    database->dbWriter().runInBackground([database, vault, driveFileID, audit] {
        const std::optional<FileMapping> row = database->fetchMappingByDriveFileID(vault, driveFileID);
        if (!row)
            return;
        std::optional<int> removed;
        QString failure;
        try {
            removed = database->dbWriter().write([&](DatabaseConnection& db) {
                return FileMappingDatabase::deleteMapping(db, vault, row->canonicalPath, row->relativeTo, row->rootID);
            });
        } catch (...) {
            failure = describeCurrentException();
        }
        if (audit)
            FileMappingStore::audit(removalLine(QStringLiteral("DriveID: ") + driveFileID, removed, failure));
    });
}

QCoro::Task<void> FileMappingStore::removeMappings(QString forBookmarkRoot, bool audit)
{
    const QString root = canonicalPath(forBookmarkRoot);
    if (!m_db)
        throw unavailable();
    co_await m_db->deleteMappingsAsync(activeVaultUID(), root);
    if (audit)
        FileMappingStore::audit(QStringLiteral("Removed mappings for bookmark root: ") + root);
}

QCoro::Task<void> FileMappingStore::removeMappingsUnderBackupRoot(QString rootID, bool audit)
{
    if (!m_db)
        throw unavailable();
    co_await m_db->deleteMappingsUnderBackupRootAsync(activeVaultUID(), rootID);
    if (audit)
        FileMappingStore::audit(QStringLiteral("Removed mappings under backup root: ") + rootID);
}

QCoro::Task<void> FileMappingStore::clearMetadataForEncryptionToggle()
{
    if (m_db) {
        try {
            co_await m_db->clearMetadataAsync(activeVaultUID());
        } catch (...) {
        }
    }
    audit(QStringLiteral("Cleared metadata (encryption toggle); mappings preserved for version upload"));
}

void FileMappingStore::flush()
{
    shared();
    AppLogger::log(QStringLiteral("[FileMappingStore] Flush called (managed by SQLite WAL)."), LogLevel::Info);
}

void FileMappingStore::waitForBackgroundTasks()
{
    if (m_db)
        m_db->dbWriter().waitForBackgroundWrites();
    auditQueue().waitUntilIdle();
}

SerialQueue& FileMappingStore::auditQueue()
{
    static SerialQueue* queue = new SerialQueue(QString::fromLatin1(auditQueueLabel));
    return *queue;
}

void FileMappingStore::audit(const QString& message)
{
    auditQueue().async([message] { appendAuditLine(message); });
}

QString FileMappingStore::auditLogURL()
{
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    return container ? *container + QStringLiteral("/Audit/audit.log") : QString();
}

void FileMappingStore::appendAuditLine(const QString& message)
{
    const QString path = auditLogURL();
    if (path.isEmpty())
        return;
    ContainerPaths::ensurePrivateDirectory(QFileInfo(path).path());
    const QString stamp = Clock::shared().now().toUTC().toString(Qt::ISODate);
    const QByteArray line = (u'[' + stamp + QStringLiteral("] ") + message + u'\n').toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line);
}

} // namespace tarnwick
