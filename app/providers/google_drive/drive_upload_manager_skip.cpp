// The optimistic skip check: whether a file is unchanged since its last upload, from its mapping row alone.

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/services/app_logger.h"
#include "core/local_file_stat.h"

#include <QFileInfo>

#include <cmath>

namespace tarnwick {

namespace {

QString optionalText(const std::optional<qint64>& value)
{
    return value ? QStringLiteral("Optional(%1)").arg(*value) : QStringLiteral("nil");
}

QString optionalText(const std::optional<QDateTime>& value)
{
    if (!value)
        return QStringLiteral("nil");
    return QStringLiteral("Optional(") + value->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" +0000)");
}

} // namespace

std::optional<QString> DriveUploadManager::optimisticSkipCheck(const QString& filePath,
    std::optional<FileValues> values, const std::optional<QString>& relativeTo, const QString& rootID,
    const QHash<QString, FileMapping>* mappingCache, std::optional<bool> uploadsEncrypted)
{
    const QString key = FileMappingStore::canonicalPath(filePath);
    // The cached row is read where it is: a walk over many files comes here once per file.
    const FileMapping* row = nullptr;
    std::optional<FileMapping> fetched;
    QString source = QStringLiteral("scoped");
    if (mappingCache) {
        const auto cached = mappingCache->constFind(key);
        if (cached != mappingCache->cend())
            row = &cached.value();
    } else if (FileMappingDatabase* database = FileMappingStore::shared().db()) {
        const QString vault = FileMappingStore::activeVaultUID();
        const std::optional<QString> root
            = relativeTo ? std::optional<QString>(FileMappingStore::canonicalPath(*relativeTo)) : std::nullopt;
        database->readQueue().sync([&] { fetched = database->fetchMapping(vault, key, root, rootID); });
    }
    if (!relativeTo) {
        std::optional<FileMapping> loose = FileMappingStore::shared().mapping(key);
        if (!row && !fetched && loose) {
            fetched = std::move(loose);
            source = QStringLiteral("loose");
        }
    }
    if (fetched)
        row = &*fetched;
    if (!row)
        return std::nullopt;

    if (!values) {
        FileValues read;
        if (const std::optional<LocalFileStat> info = LocalFileStat::ofFile(filePath)) {
            read.size = info->size;
            read.modified = info->modified();
        }
        values = read;
    }
    const bool sizeMatches = values->size && row->lastUploadedSize && *values->size == *row->lastUploadedSize;
    const bool timeMatches = values->modified && row->lastUploadedMTime && row->lastUploadedMTime->isValid()
        && std::abs(static_cast<double>(values->modified->msecsTo(*row->lastUploadedMTime))) / 1000.0 < 1.0;
    // A walk over many unchanged files comes here once per file: its lines are only built when they are written.
    const bool debugging = AppLogger::writes(LogLevel::Debug);
    if (!sizeMatches && debugging)
        AppLogger::log(QStringLiteral("[DriveUploadManager] Optimistic Check Failed: Size mismatch for ")
                + QFileInfo(filePath).fileName() + QStringLiteral(". Curr: ") + optionalText(values->size)
                + QStringLiteral(" Stored: ") + optionalText(row->lastUploadedSize),
            LogLevel::Debug);
    if (!timeMatches && debugging)
        AppLogger::log(QStringLiteral("[DriveUploadManager] Optimistic Check Failed: MTime mismatch for ")
                + QFileInfo(filePath).fileName() + QStringLiteral(". Curr: ") + optionalText(values->modified)
                + QStringLiteral(" Stored: ") + optionalText(row->lastUploadedMTime),
            LogLevel::Debug);
    if (!sizeMatches || !timeMatches)
        return std::nullopt;

    const bool encrypted = uploadsEncrypted ? *uploadsEncrypted : FileMapping::currentEncryptionFlag();
    if (!row->isUnchanged(values->size, values->modified, encrypted)) {
        AppLogger::log(QStringLiteral("[DriveUploadManager] Optimistic Invalidation: Encryption state mismatch for ")
                + QFileInfo(filePath).fileName(),
            LogLevel::Info);
        return std::nullopt;
    }
    if (debugging)
        AppLogger::log(QStringLiteral("[DriveUploadManager] Optimistic skip (") + source
                + QStringLiteral(", relativeTo=")
                + (relativeTo ? DriveLogText::shortened(*relativeTo) : QStringLiteral("nil")) + QStringLiteral("): ")
                + QFileInfo(filePath).fileName(),
            LogLevel::Debug);
    return row->driveFileID;
}

void DriveUploadManager::logOptimisticSkipBatch(qint64 count, qint64 bytes)
{
    if (count < 1)
        return;
    QString line = QStringLiteral("[DriveUploadManager] Optimistic skip batch: %1 files").arg(count);
    if (bytes >= 1)
        line += QStringLiteral(" (%1 bytes)").arg(bytes);
    AppLogger::log(line, LogLevel::Info);
}

} // namespace tarnwick
