#include "app/engine/backup/remote_backup_folder.h"

#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/run_async.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/local_file_stat.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace tarnwick {

namespace {

// What the mapping rows say about one backed-up folder: its own row, and the remote folders the vault's other
// backed-up folders record under this root.
struct Records {
    std::optional<FileMapping> own;
    QSet<QString> taken;
};

Records readRecords(FileMappingDatabase* database, const QString& vault, const QString& canonical,
    const QString& rootID, const QString& provider)
{
    Records records;
    records.own = database->fetchMapping(vault, canonical, canonical, rootID);
    for (const QString& path : database->fetchRootFolderPaths(vault)) {
        if (path == canonical || path == FileMapping::rootPseudoPath)
            continue;
        const std::optional<FileMapping> row = database->fetchMapping(vault, path, path, rootID);
        if (row && row->isFolder && row->providerID == provider)
            records.taken.insert(row->driveFileID);
    }
    return records;
}

// The folders of this name under the backup root; the root is listed once for every name asked about.
QCoro::Task<QStringList> foldersNamedIn(std::shared_ptr<StorageDriver> driver, QString rootID,
    std::shared_ptr<TokenProvider> tokenProvider, std::shared_ptr<std::optional<QList<ProviderItem>>> listed,
    QString name)
{
    if (!*listed) {
        auto listing = driver->storageProvider().listChildren(rootID, tokenProvider);
        *listed = co_await std::move(listing);
    }
    QStringList ids;
    for (const ProviderItem& item : **listed) {
        if (item.isFolder && item.name == name)
            ids << item.id;
    }
    co_return ids;
}

} // namespace

QString RemoteBackupFolder::candidateName(const QString& name, int attempt)
{
    return attempt <= 1 ? name : name + QStringLiteral(" (") + QString::number(attempt) + QStringLiteral(")");
}

QCoro::Task<RemoteBackupFolder::Resolved> RemoteBackupFolder::resolve(
    Remote remote, QString folderPath, QString rootID, QString providerID)
{
    const QString canonical = FileMappingStore::canonicalPath(folderPath);
    const QString vault = FileMappingStore::activeVaultUID();
    Records records;
    FileMappingDatabase* database = FileMappingStore::shared().db();
    if (database) {
        auto reading = runAsync(database->readQueue(), [database, vault, canonical, rootID, providerID] {
            return readRecords(database, vault, canonical, rootID, providerID);
        });
        records = co_await std::move(reading);
    }

    std::optional<QString> recorded;
    if (records.own && records.own->isFolder && records.own->providerID == providerID)
        recorded = records.own->driveFileID;
    if (recorded) {
        auto checking = remote.exists(*recorded);
        if (co_await std::move(checking))
            co_return Resolved { *recorded, false };
    }

    Resolved resolved;
    const QString name = QFileInfo(folderPath).fileName();
    for (int attempt = 1; resolved.folderID.isEmpty(); ++attempt) {
        const QString candidate = candidateName(name, attempt);
        auto finding = remote.foldersNamed(candidate);
        const QStringList found = co_await std::move(finding);
        if (found.isEmpty()) {
            auto creating = remote.create(candidate);
            resolved.folderID = co_await std::move(creating);
            resolved.created = true;
            break;
        }
        const auto free = std::find_if(
            found.begin(), found.end(), [&records](const QString& id) { return !records.taken.contains(id); });
        if (free != found.end())
            resolved.folderID = *free;
    }

    if (recorded && *recorded != resolved.folderID) {
        // Nothing recorded below the old folder is in the new one.
        AppLogger::log(QStringLiteral("[RemoteBackupFolder] The remote folder of ") + canonical
                + QStringLiteral(" is gone (") + VaultUID::shortened(*recorded)
                + QStringLiteral("); its files go up again into ") + VaultUID::shortened(resolved.folderID),
            LogLevel::Warn);
        auto removing = FileMappingStore::shared().removeMappings(canonical, true);
        co_await std::move(removing);
    }
    co_return resolved;
}

QCoro::Task<QString> RemoteBackupFolder::resolve(std::shared_ptr<StorageDriver> driver, QString folderPath,
    QString rootID, std::shared_ptr<TokenProvider> tokenProvider)
{
    const QString provider = driver->providerID().rawValue();
    auto listed = std::make_shared<std::optional<QList<ProviderItem>>>();
    Remote remote;
    remote.exists = [driver, tokenProvider](
                        QString id) { return driver->storageProvider().validate(std::move(id), tokenProvider); };
    remote.foldersNamed = [driver, rootID, tokenProvider, listed](QString name) {
        return foldersNamedIn(driver, rootID, tokenProvider, listed, std::move(name));
    };
    remote.create = [driver, rootID, tokenProvider](QString name) {
        return driver->storageProvider().createFolder(std::move(name), rootID, tokenProvider);
    };
    auto resolving = resolve(std::move(remote), folderPath, rootID, provider);
    const Resolved resolved = co_await std::move(resolving);

    const QString canonical = FileMappingStore::canonicalPath(folderPath);
    const std::optional<LocalFileStat> folder = LocalFileStat::ofFile(folderPath);
    std::vector<FileMapping> rows { FileMapping(FileMappingStore::activeVaultUID(), canonical, canonical, rootID,
        resolved.folderID, provider, Clock::shared().now(), std::nullopt, true, 0,
        folder ? std::optional<QDateTime>(folder->modified()) : std::nullopt, std::nullopt, std::nullopt, false) };
    // Awaited, so the next folder of the run sees this one's claim on its name.
    auto saving = FileMappingStore::shared().saveAll(std::move(rows));
    co_await std::move(saving);
    co_return resolved.folderID;
}

} // namespace tarnwick
