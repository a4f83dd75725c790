// The backup root folder "TarnwickBackup" in Drive's application data folder.

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/concurrency/folder_creation_registry.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/run_async.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/drive_folder_resolver.h"
#include "app/providers/google_drive/drive_item_requests.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/uploads/internet_date_time.h"

namespace tarnwick {

namespace {

const QString registryKey = QStringLiteral("ensureTarnwickRoot");

QString createdText(const DriveFolderResolver::FolderListItem& folder)
{
    return folder.createdTime ? InternetDateTime::format(*folder.createdTime) : QStringLiteral("<unknown>");
}

void logRoot(const QString& message, LogLevel level)
{
    AppLogger::log(QStringLiteral("[DriveUploadManager] ensureTarnwickRoot: ") + message, level);
}

// The recorded root folder of the active vault; a database that cannot answer counts as no record.
QCoro::Task<std::optional<QString>> recordedRoot(QString key)
{
    FileMappingDatabase* database = FileMappingStore::shared().db();
    if (!database)
        co_return std::nullopt;
    const QString vault = FileMappingStore::activeVaultUID();
    auto reading = runAsync(database->readQueue(),
        [database, vault, key] { return database->fetchMapping(vault, key, std::nullopt, std::nullopt); });
    std::optional<FileMapping> row;
    try {
        row = co_await std::move(reading);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!row)
        co_return std::nullopt;
    co_return row->driveFileID;
}

} // namespace

QCoro::Task<QString> DriveUploadManager::ensureTarnwickRoot(std::shared_ptr<TokenProvider> tokenProvider)
{
    const QString key = FileMappingStore::canonicalPath(tarnwickRootKey);
    auto looking = recordedRoot(key);
    const std::optional<QString> recorded = co_await std::move(looking);
    if (recorded)
        co_return *recorded;
    auto sharing = FolderCreationRegistry::shared().sharedCreation(registryKey,
        [this, key, tokenProvider]() -> QCoro::Task<QString> { return findOrCreateRoot(key, tokenProvider); });
    const QString id = co_await std::move(sharing);
    co_return id;
}

QCoro::Task<QString> DriveUploadManager::findOrCreateRoot(QString key, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto looking = recordedRoot(key);
    const std::optional<QString> recorded = co_await std::move(looking);
    if (recorded)
        co_return *recorded;

    auto asking = tokenProvider->accessToken();
    const QString token = co_await std::move(asking);
    // A listing Drive did not answer throws: taking it for "no folder" would make a second root.
    auto listing = DriveFolderResolver::listFolders(backupRootName, DriveEndpoint::appDataFolder, token);
    const QList<DriveFolderResolver::FolderListItem> folders = co_await std::move(listing);

    QString id;
    if (folders.size() >= 2) {
        QStringList others;
        for (qsizetype i = 1; i < folders.size(); ++i)
            others.append(QStringLiteral("id=") + DriveLogText::shortened(folders.at(i).id)
                + QStringLiteral(" created=") + createdText(folders.at(i)));
        logRoot(QStringLiteral("multiple existing folders (") + QString::number(folders.size())
                + QStringLiteral(") — adopting oldest id=") + DriveLogText::shortened(folders.first().id)
                + QStringLiteral(" created=") + createdText(folders.first()) + QStringLiteral("; other candidates: ")
                + others.join(QStringLiteral(", ")),
            LogLevel::Warn);
        id = folders.first().id;
    } else if (folders.size() == 1) {
        id = folders.first().id;
        logRoot(QStringLiteral("adopted single existing folder id=") + DriveLogText::shortened(id), LogLevel::Info);
    } else {
        logRoot(QStringLiteral("no existing folder found, creating new (parent=") + DriveEndpoint::appDataFolder + u')',
            LogLevel::Info);
        auto creating = DriveItemRequests::createFolder(backupRootName, DriveEndpoint::appDataFolder, token);
        id = co_await std::move(creating);
        logRoot(QStringLiteral("created root id=") + DriveLogText::shortened(id), LogLevel::Info);
    }

    auto checking = runOnWorker([] { return KeyLifecycleManager::shared().isEncryptionActive(); });
    const bool encrypted = co_await std::move(checking);
    FileMappingStore::shared().save(FileMapping(FileMappingStore::activeVaultUID(), key, std::nullopt, std::nullopt, id,
        FileMapping::defaultProviderID, Clock::shared().now(), std::nullopt, true, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, encrypted));
    co_return id;
}

} // namespace tarnwick
