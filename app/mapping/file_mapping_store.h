#pragma once

#include "app/mapping/file_mapping.h"
#include "core/serial_queue.h"

#include <QCoroTask>
#include <QHash>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarnwick {

class FileMappingDatabase;

// The gate to the mapping rows of the active vault ("vault.activeVaultUID" of the shared preferences, read afresh
// at every call, also by the operations that finish in the background; "google_drive_legacy" when absent or empty).
// Paths are brought to canonical form first; removals and the clearing of change metadata leave a line in
// "Audit/audit.log" beside the database.
//
// Lookups never fail. The operations that return at once run their database work in the background and drop its
// errors; saveAll() and removeMappings() pass them on. Without a database (its start-up failed) lookups find
// nothing and the throwing operations throw.
class FileMappingStore {
public:
    static constexpr auto auditQueueLabel = "com.quorvane.Tarnwick.audit";
    static inline const QString activeVaultKey = QStringLiteral("vault.activeVaultUID");

    static FileMappingStore& shared();
    explicit FileMappingStore(FileMappingDatabase* db);
    // Waits for the background work this store started.
    ~FileMappingStore();
    FileMappingStore(const FileMappingStore&) = delete;
    FileMappingStore& operator=(const FileMappingStore&) = delete;

    FileMappingDatabase* db() const { return m_db; }

    static QString canonicalPath(const QString& path);
    static QString activeVaultUID();

    // Synchronous lookup, run on the database's read queue; never call it from that queue.
    std::optional<FileMapping> mapping(const QString& path);
    // Keyed by each found row's stored canonical path, as the skip check reads them: without the backup date,
    // entity tag, checksum and verification date. Safe to call from several threads at once: each call reads on a
    // reader connection of its own.
    QHash<QString, FileMapping> mappings(
        const QStringList& paths, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID);
    // The same rows, of every file and subfolder directly inside `folder`, read in one walk of the folder's rows.
    QHash<QString, FileMapping> childMappings(
        const QString& folder, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID);
    QStringList backupRootPaths();

    QCoro::Task<std::optional<FileMapping>> mappingAsync(QString path);
    // The row of the file or folder at `path` recorded under this root folder and root id.
    QCoro::Task<std::optional<FileMapping>> mappingAsync(
        QString path, std::optional<QString> relativeTo, std::optional<QString> rootID);
    QCoro::Task<std::optional<FileMapping>> folderMappingAsync(QString path);
    QCoro::Task<std::optional<FileMapping>> mappingAsyncForDriveFileID(QString driveFileID);

    void save(const FileMapping& mapping);
    void upsertMapping(const QString& path, const std::optional<QString>& relativeTo,
        const std::optional<QString>& rootID, const QString& driveFileID, const std::optional<QString>& providerID,
        const std::optional<QDateTime>& lastBackupDate, const std::optional<QString>& etag, bool isFolder,
        std::optional<qint64> lastUploadedSize, const std::optional<QDateTime>& lastUploadedMTime,
        const std::optional<QString>& checksum, const std::optional<QDateTime>& lastRemoteVerificationDate,
        bool isEncrypted);
    QCoro::Task<void> saveAll(std::vector<FileMapping> mappings);
    void saveAllInBackground(std::vector<FileMapping> mappings);

    void removeMapping(const QString& path, const std::optional<QString>& relativeTo,
        const std::optional<QString>& rootID, bool audit);
    void removeMappingForDriveFileID(const QString& driveFileID, bool audit);
    QCoro::Task<void> removeMappings(QString forBookmarkRoot, bool audit);
    // Every row recorded under the backup root folder `rootID`, and the row recording that folder: its rows are
    // stale once the folder is gone.
    QCoro::Task<void> removeMappingsUnderBackupRoot(QString rootID, bool audit);
    QCoro::Task<void> clearMetadataForEncryptionToggle();
    void flush();

    // Blocks until every background save and removal started so far, and its audit line, is done.
    void waitForBackgroundTasks();

    static void audit(const QString& message);
    static void appendAuditLine(const QString& message);
    static SerialQueue& auditQueue();
    // "<container>/Audit/audit.log", or empty without a container.
    static QString auditLogURL();

private:
    FileMappingDatabase* m_db;
};

} // namespace tarnwick
