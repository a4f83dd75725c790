#include "app/engine/backup/remote_backup_folder.h"

#include "app/engine/concurrency/folder_request_retry.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/run_async.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/local_file_stat.h"
#include "core/storage/provider_name_rule.h"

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

// The remote part of the rule: the recorded folder while it exists, else the first candidate name that is free or
// names a folder no other backed-up folder records, created when the provider has none of that name.
QCoro::Task<RemoteBackupFolder::Resolved> chooseFolder(
    RemoteBackupFolder::Remote remote, std::optional<QString> recorded, QSet<QString> taken, QString name)
{
    if (recorded) {
        auto checking = remote.exists(*recorded);
        if (co_await std::move(checking))
            co_return RemoteBackupFolder::Resolved { *recorded, false };
    }
    for (int attempt = 1;; ++attempt) {
        const QString candidate = RemoteBackupFolder::candidateName(name, attempt);
        auto finding = remote.foldersNamed(candidate);
        const QStringList found = co_await std::move(finding);
        if (found.isEmpty()) {
            auto creating = remote.create(candidate);
            const QString created = co_await std::move(creating);
            co_return RemoteBackupFolder::Resolved { created, true };
        }
        const auto free
            = std::find_if(found.begin(), found.end(), [&taken](const QString& id) { return !taken.contains(id); });
        if (free != found.end())
            co_return RemoteBackupFolder::Resolved { *free, false };
    }
}

// The folders under the backup root that the provider takes for `name`. The root is listed once for every name
// asked about, and again after a creation was sent, whose answer may have been lost.
QCoro::Task<QStringList> foldersNamedIn(std::shared_ptr<StorageDriver> driver, QString rootID,
    std::shared_ptr<TokenProvider> tokenProvider, std::shared_ptr<std::optional<QList<ProviderItem>>> listed,
    QString name)
{
    if (!*listed) {
        auto listing = driver->storageProvider().listChildren(rootID, tokenProvider);
        *listed = co_await std::move(listing);
    }
    const StorageProviderIdentifier provider = driver->providerID();
    QStringList ids;
    for (const ProviderItem& item : **listed) {
        if (item.isFolder && ProviderNameRule::sameName(provider, item.name, name))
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

    // Every step is remote: a transient failure of any of them runs the choice again by the provider's retry
    // policy. A creation whose answer was lost is found by the lookup of the next attempt.
    const std::shared_ptr<ProviderErrorClassifier> classifier = remote.classifier;
    const std::shared_ptr<ProviderRetryPolicy> policy = remote.retryPolicy;
    std::function<QCoro::Task<Resolved>()> choose
        = [remote = std::move(remote), recorded, taken = records.taken, name = QFileInfo(folderPath).fileName()] {
              return chooseFolder(remote, recorded, taken, name);
          };
    auto choosing = FolderRequestRetry::run<Resolved>(
        classifier, policy, QStringLiteral("the remote folder of ") + canonical, std::move(choose));
    const Resolved resolved = co_await std::move(choosing);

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
    remote.create = [driver, rootID, tokenProvider, listed](QString name) {
        listed->reset();
        return driver->storageProvider().createFolder(std::move(name), rootID, tokenProvider);
    };
    remote.classifier = driver->errorClassifier();
    remote.retryPolicy = driver->retryPolicy();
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
