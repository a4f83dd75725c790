#include "app/engine/backup/remote_backup_folder.h"

#include "app/engine/concurrency/folder_request_retry.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/run_async.h"
#include "core/clock.h"
#include "core/storage/provider_name_rule.h"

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

// The remote folder by the rule of the class comment; created when none fits.
QCoro::Task<QString> chooseRemoteFolder(std::shared_ptr<StorageDriver> driver, std::optional<FileMapping> ownRow,
    QSet<QString> taken, QString folderPath, QString rootID, std::shared_ptr<TokenProvider> tokenProvider)
{
    StorageProvider& storage = driver->storageProvider();
    if (ownRow && ownRow->isFolder && ownRow->providerID == driver->providerID().rawValue()) {
        auto validating = storage.validate(ownRow->driveFileID, tokenProvider);
        if (co_await std::move(validating))
            co_return ownRow->driveFileID;
    }
    auto listing = storage.listChildren(rootID, tokenProvider);
    const QList<ProviderItem> children = co_await std::move(listing);
    const QString name = QFileInfo(folderPath).fileName();
    for (int attempt = 1;; ++attempt) {
        const QString candidate = RemoteBackupFolder::candidateName(name, attempt);
        // A name the provider takes for the candidate is the candidate: on Dropbox and Box "photos" is "Photos".
        const auto existing = std::find_if(children.begin(), children.end(), [&](const ProviderItem& item) {
            return item.isFolder && ProviderNameRule::sameName(driver->providerID(), item.name, candidate);
        });
        if (existing == children.end()) {
            auto creating = storage.createFolder(candidate, rootID, tokenProvider);
            co_return co_await std::move(creating);
        }
        if (!taken.contains(existing->id))
            co_return existing->id;
    }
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

    // Every step is remote: a transient failure of any of them goes again by the provider's retry policy. A
    // creation whose answer was lost is found by the listing of the next attempt.
    std::function<QCoro::Task<QString>()> choose = [driver, ownRow, taken, folderPath, rootID, tokenProvider] {
        return chooseRemoteFolder(driver, ownRow, taken, folderPath, rootID, tokenProvider);
    };
    auto choosing = FolderRequestRetry::run<QString>(driver->errorClassifier(), driver->retryPolicy(),
        QStringLiteral("the remote folder of ") + folderPath, std::move(choose));
    const std::optional<QString> folderID = co_await std::move(choosing);

    const QDateTime modified = QFileInfo(folderPath).lastModified().toUTC();
    std::vector<FileMapping> rows { FileMapping(vault, canonical, canonical, rootID, *folderID, provider,
        Clock::shared().now(), std::nullopt, true, 0, modified.isValid() ? std::optional(modified) : std::nullopt,
        std::nullopt, std::nullopt, false) };
    // Awaited, so the next folder of the run sees this one's claim on its name.
    auto saving = FileMappingStore::shared().saveAll(std::move(rows));
    co_await std::move(saving);
    co_return *folderID;
}

} // namespace tarnwick
