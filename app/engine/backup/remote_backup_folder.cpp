#include "app/engine/backup/remote_backup_folder.h"

#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/run_async.h"
#include "core/clock.h"
#include "core/local_file_stat.h"

#include <QFileInfo>
#include <QSet>
#include <QTimeZone>

namespace tarnwick {

namespace {

// The remote folder ids the vault's other backed-up folders record under this root.
QSet<QString> idsOfOtherFolders(FileMappingDatabase* database, const QString& vault, const QString& canonical,
    const QString& rootID, const QString& provider)
{
    QSet<QString> taken;
    for (const QString& path : database->fetchRootFolderPaths(vault)) {
        if (path == canonical || path == FileMapping::rootPseudoPath)
            continue;
        const std::optional<FileMapping> row = database->fetchMapping(vault, path, path, rootID);
        if (row && row->isFolder && row->providerID == provider)
            taken.insert(row->driveFileID);
    }
    return taken;
}

} // namespace

QString RemoteBackupFolder::candidateName(const QString& name, int attempt)
{
    return attempt <= 1 ? name : name + QStringLiteral(" (") + QString::number(attempt) + QStringLiteral(")");
}

QCoro::Task<QString> RemoteBackupFolder::resolve(std::shared_ptr<StorageDriver> driver, QString folderPath,
    QString rootID, std::shared_ptr<TokenProvider> tokenProvider)
{
    const QString canonical = FileMappingStore::canonicalPath(folderPath);
    const QString vault = FileMappingStore::activeVaultUID();
    const QString provider = driver->providerID().rawValue();
    StorageProvider& storage = driver->storageProvider();
    FileMappingDatabase* database = FileMappingStore::shared().db();

    std::optional<FileMapping> ownRow;
    QSet<QString> taken;
    if (database) {
        auto reading = runAsync(database->readQueue(), [database, vault, canonical, rootID, provider] {
            return std::make_pair(database->fetchMapping(vault, canonical, canonical, rootID),
                idsOfOtherFolders(database, vault, canonical, rootID, provider));
        });
        auto [row, others] = co_await std::move(reading);
        ownRow = std::move(row);
        taken = std::move(others);
    }

    std::optional<QString> folderID;
    if (ownRow && ownRow->isFolder && ownRow->providerID == provider) {
        auto validating = storage.validate(ownRow->driveFileID, tokenProvider);
        if (co_await std::move(validating))
            folderID = ownRow->driveFileID;
    }
    if (!folderID) {
        auto listing = storage.listChildren(rootID, tokenProvider);
        const QList<ProviderItem> children = co_await std::move(listing);
        const QString name = QFileInfo(folderPath).fileName();
        for (int attempt = 1; !folderID; ++attempt) {
            const QString candidate = candidateName(name, attempt);
            const auto existing = std::find_if(children.begin(), children.end(),
                [&](const ProviderItem& item) { return item.isFolder && item.name == candidate; });
            if (existing == children.end()) {
                auto creating = storage.createFolder(candidate, rootID, tokenProvider);
                folderID = co_await std::move(creating);
            } else if (!taken.contains(existing->id)) {
                folderID = existing->id;
            }
        }
    }

    const std::optional<LocalFileStat> folder = LocalFileStat::ofFile(folderPath);
    std::vector<FileMapping> rows { FileMapping(vault, canonical, canonical, rootID, *folderID, provider,
        Clock::shared().now(), std::nullopt, true, 0,
        folder ? std::optional<QDateTime>(folder->modified()) : std::nullopt, std::nullopt, std::nullopt, false) };
    // Awaited, so the next folder of the run sees this one's claim on its name.
    auto saving = FileMappingStore::shared().saveAll(std::move(rows));
    co_await std::move(saving);
    co_return *folderID;
}

} // namespace tarnwick
