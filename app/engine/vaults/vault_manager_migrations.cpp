// The start-up migrations and repairs of the vault scheme, and the activation of a Google account's vault.

#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/run_async.h"
#include "app/services/app_logger.h"
#include "core/platform/shared_defaults.h"

#include <algorithm>
#include <atomic>

namespace tarnwick {

namespace {

std::atomic<FileMappingDatabase*> databaseForTesting { nullptr };

void logInfo(const QString& line)
{
    AppLogger::log(line, LogLevel::Info);
}

} // namespace

void VaultManager::setMappingDatabaseForTesting(FileMappingDatabase* database)
{
    databaseForTesting.store(database);
}

FileMappingDatabase* VaultManager::mappingDatabase()
{
    if (FileMappingDatabase* database = databaseForTesting.load())
        return database;
    return FileMappingDatabase::shared();
}

void VaultManager::runMigrations()
{
    runLaunchRepairs();
    SharedDefaults& group = appGroupPreferences();
    if (group.boolValue(firstVaultMigrationKey))
        return;
    VaultManager& manager = shared();
    if (manager.activeVaultUID().isEmpty()) {
        const QVariant stored = group.value(primaryProviderKey);
        const QString primary
            = stored.isValid() ? group.stringValue(primaryProviderKey) : QStringLiteral("google_drive");
        if (primary == u"google_drive") {
            manager.setActiveVaultUID(VaultUID::legacyGoogle);
            manager.addConnectedVaultUID(VaultUID::legacyGoogle);
        }
    }
    group.setValue(firstVaultMigrationKey, true);
}

void VaultManager::runLaunchRepairs()
{
    SharedDefaults& group = appGroupPreferences();
    if (group.boolValue(steadyStateKey) && bookmarkKeys(VaultUID::legacyGoogle, group).isEmpty())
        return;
    syncVaultPrefsFromStandardDefaults();
    const std::optional<QString> google = shared().connectedVaultUID(StorageProviderIdentifier::googleDrive);
    if (google && *google != VaultUID::legacyGoogle && !bookmarkKeys(VaultUID::legacyGoogle, group).isEmpty()) {
        const int moved = migrateLegacyBookmarks(*google);
        if (moved >= 1)
            logInfo(QStringLiteral("[VaultManager] Repaired ") + QString::number(moved)
                + QStringLiteral(" legacy bookmark key(s) → account vault on launch"));
    }
    repairActiveVault();
    markSteadyStateIfConverged(group);
}

void VaultManager::syncVaultPrefsFromStandardDefaults()
{
    SharedDefaults& group = appGroupPreferences();
    SharedDefaults& standard = SharedDefaults::standard();
    if (group.boolValue(prefsSyncedKey))
        return;
    for (const QString& key : { activeVaultKey, connectedVaultsKey, legacyMappingsAdoptedKey })
        copyValueIfMissing(key, group, standard);

    const QString standardActive = standard.stringValue(activeVaultKey);
    const QString groupActive = group.stringValue(activeVaultKey);
    if (VaultUID::isRealGoogleVault(standardActive) && (groupActive.isEmpty() || groupActive == VaultUID::legacyGoogle))
        group.setValue(activeVaultKey, standardActive);

    const QStringList standardList = standard.stringList(connectedVaultsKey);
    if (!standardList.isEmpty()) {
        // Merged into the list as it is under the lock, so a vault connected meanwhile elsewhere stays.
        bool holdsRealGoogleVault = false;
        group.update(connectedVaultsKey,
            [&standardList, &holdsRealGoogleVault](const QVariant& current) -> std::optional<QVariant> {
                QStringList merged = SharedDefaults::stringListFrom(current);
                for (const QString& vault : standardList) {
                    if (!merged.contains(vault))
                        merged.append(vault);
                }
                holdsRealGoogleVault = std::any_of(
                    merged.begin(), merged.end(), [](const QString& v) { return VaultUID::isRealGoogleVault(v); });
                if (holdsRealGoogleVault)
                    merged.removeAll(VaultUID::legacyGoogle);
                if (merged.isEmpty())
                    return std::nullopt;
                return merged;
            });
        if (holdsRealGoogleVault) {
            standard.update(connectedVaultsKey, [](const QVariant& current) -> std::optional<QVariant> {
                QStringList list = SharedDefaults::stringListFrom(current);
                if (list.removeAll(VaultUID::legacyGoogle) == 0)
                    return std::nullopt;
                return list;
            });
        }
    }
    group.setValue(prefsSyncedKey, true);
}

void VaultManager::copyValueIfMissing(const QString& key, SharedDefaults& into, SharedDefaults& from)
{
    if (into.contains(key))
        return;
    const QVariant value = from.value(key);
    if (value.isValid())
        into.setValue(key, value);
}

std::optional<QString> VaultManager::rekeyedBookmarkKey(const QString& key, const QString& from, const QString& to)
{
    if (from == to)
        return std::nullopt;
    for (const QString& prefix : { BookmarkKey::bookmarkPrefix, BookmarkKey::providerPrefix }) {
        const QString scoped = prefix + from + u':';
        if (key.startsWith(scoped)) {
            const QString rest = key.mid(scoped.size());
            if (rest.isEmpty())
                return std::nullopt;
            return prefix + to + u':' + rest;
        }
    }
    if (from != VaultUID::legacyGoogle)
        return std::nullopt;
    for (const QString& prefix : { BookmarkKey::bookmarkPrefix, BookmarkKey::providerPrefix }) {
        if (!key.startsWith(prefix))
            continue;
        const QString rest = key.mid(prefix.size());
        if (!rest.isEmpty() && !rest.contains(u':'))
            return prefix + to + u':' + rest;
        return std::nullopt;
    }
    return std::nullopt;
}

int VaultManager::rekeyBookmarks(const QString& from, const QString& to, SharedDefaults& store)
{
    if (from == to)
        return 0;
    int moved = 0;
    for (const QString& key : store.keys()) {
        const std::optional<QString> renamed = rekeyedBookmarkKey(key, from, to);
        if (!renamed || *renamed == key)
            continue;
        const QVariant value = store.value(key);
        if (!value.isValid())
            continue;
        QVariantMap writes;
        if (!store.contains(*renamed))
            writes.insert(*renamed, value);
        // One write moves the value and drops the old key, so no reader sees it under both or neither.
        store.apply(writes, { key });
        ++moved;
    }
    if (moved > 0)
        store.synchronize();
    return moved;
}

int VaultManager::migrateLegacyBookmarks(const QString& vaultUID)
{
    if (vaultUID == VaultUID::legacyGoogle)
        return 0;
    const int moved = rekeyBookmarks(VaultUID::legacyGoogle, vaultUID, appGroupPreferences());
    if (moved >= 1)
        logInfo(QStringLiteral("[VaultManager] Migrated ") + QString::number(moved)
            + QStringLiteral(" bookmark key(s) from legacy Google vault to account vault"));
    return moved;
}

void VaultManager::markSteadyStateIfConverged(SharedDefaults& store)
{
    const std::optional<QString> google = shared().connectedVaultUID(StorageProviderIdentifier::googleDrive);
    if (!google || *google == VaultUID::legacyGoogle || *google != shared().activeVaultUID())
        return;
    if (!bookmarkKeys(VaultUID::legacyGoogle, store).isEmpty())
        return;
    store.setValue(steadyStateKey, true);
}

void VaultManager::repairActiveVault()
{
    VaultManager& manager = shared();
    const std::optional<QString> google = manager.connectedVaultUID(StorageProviderIdentifier::googleDrive);
    if (!google)
        return;
    const QString active = manager.activeVaultUID();
    const bool legacyConnected = manager.connectedVaultUIDs().contains(VaultUID::legacyGoogle);
    if (active == *google) {
        if (legacyConnected)
            manager.removeLegacyGoogleVault(*google);
        return;
    }
    if (*google == VaultUID::legacyGoogle)
        return;
    if (bookmarkKeys(*google, appGroupPreferences()).isEmpty())
        return;
    // Someone who backs up to Dropbox or Box is never moved to Google behind their back.
    if (activeProvider() != StorageProviderIdentifier::googleDrive)
        return;
    manager.setActiveVaultUID(*google);
    if (legacyConnected)
        manager.removeLegacyGoogleVault(*google);
    markSteadyStateIfConverged(appGroupPreferences());
    logInfo(QStringLiteral("[VaultManager] Repaired active vault (was ")
        + (active.isEmpty() ? QStringLiteral("empty") : VaultUID::shortened(active)) + QStringLiteral(", now ")
        + VaultUID::shortened(*google) + u')');
}

QCoro::Task<void> VaultManager::activateGoogleVault(QString userID)
{
    const QString vault = VaultUID::forGoogleAccount(userID);
    syncVaultPrefsFromStandardDefaults();
    auto adoption = adoptLegacyGoogleMappings(userID, vault);
    co_await std::move(adoption);
    migrateLegacyBookmarks(vault);
    VaultManager& manager = shared();
    manager.addConnectedVaultUID(vault);
    manager.setActiveVaultUID(vault);
    if (manager.connectedVaultUIDs().contains(VaultUID::legacyGoogle))
        manager.removeLegacyGoogleVault(vault);
    markSteadyStateIfConverged(appGroupPreferences());
    logInfo(QStringLiteral("[VaultManager] Active Google vault set (vaultUID=") + VaultUID::shortened(vault) + u')');
}

QCoro::Task<qint64> VaultManager::mappingCount(FileMappingDatabase* database, QString vaultUID)
{
    if (!database || vaultUID.isEmpty())
        co_return 0;
    auto count = runAsync(
        database->readQueue(), [database, vaultUID] { return database->mappingCount(vaultUID).value_or(0); });
    const qint64 rows = co_await std::move(count);
    co_return rows;
}

QCoro::Task<void> VaultManager::adoptLegacyGoogleMappings(QString userID, QString vaultUID)
{
    if (vaultUID == VaultUID::legacyGoogle)
        co_return;
    if (appGroupPreferences().value(legacyMappingsAdoptedKey).typeId() == QMetaType::QString)
        co_return;
    FileMappingDatabase* database = mappingDatabase();
    auto legacyCount = mappingCount(database, VaultUID::legacyGoogle);
    const qint64 legacyRows = co_await std::move(legacyCount);
    auto accountCount = mappingCount(database, vaultUID);
    const qint64 accountRows = co_await std::move(accountCount);
    if (legacyRows <= 0 || accountRows != 0 || !database)
        co_return;

    auto rename = database->renameVaultAsync(VaultUID::legacyGoogle, vaultUID);
    const int moved = co_await std::move(rename);
    if (moved <= 0) {
        // The rows are still under the legacy vault: leave the marker unset so the next sign-in tries again,
        // rather than uploading every file anew into an empty account vault.
        AppLogger::log(QStringLiteral("[VaultManager] Adopting legacy mappings into the account vault failed; "
                                      "will retry at next sign-in"),
            LogLevel::Warn);
        co_return;
    }
    appGroupPreferences().setValue(legacyMappingsAdoptedKey, userID);
    logInfo(QStringLiteral("[VaultManager] Adopted ") + QString::number(moved)
        + QStringLiteral(" legacy mapping(s) into account vault for signed-in Google user"));
    migrateLegacyBookmarks(vaultUID);
    shared().removeLegacyGoogleVault(vaultUID);
}

void VaultManager::clearMigrationMarkers()
{
    appGroupPreferences().apply({}, { legacyMappingsAdoptedKey, steadyStateKey });
}

} // namespace tarnwick
