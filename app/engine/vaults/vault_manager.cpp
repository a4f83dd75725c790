#include "app/engine/vaults/vault_manager.h"

#include "app/encryption/active_storage_provider.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/services/active_provider.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/run_environment.h"
#include "core/platform/shared_defaults.h"

namespace tarnwick {

VaultManager& VaultManager::shared()
{
    static VaultManager* manager = new VaultManager();
    return *manager;
}

SharedDefaults& VaultManager::defaults() const
{
    // Looked up at each use rather than kept: the container cannot move in production, and tests move it.
    if (isRunningForPreviews())
        return SharedDefaults::standard();
    return BackupConstants::sharedDefaults();
}

SharedDefaults& VaultManager::appGroupPreferences()
{
    return BackupConstants::sharedDefaults();
}

StorageProviderIdentifier VaultManager::activeProvider()
{
    const QString active = shared().defaults().stringValue(activeVaultKey);
    if (!active.isEmpty()) {
        if (const std::optional<StorageProviderIdentifier> provider = vaultProvider(active))
            return *provider;
    }
    const QString primary = appGroupPreferences().stringValue(primaryProviderKey);
    if (primary == u"dropbox")
        return StorageProviderIdentifier::dropbox;
    if (primary == u"box")
        return StorageProviderIdentifier::box;
    return StorageProviderIdentifier::googleDrive;
}

void VaultManager::installActiveProviderSources()
{
    ActiveProvider::setDisplayNameSource([] { return activeProvider().displayName(); });
    ActiveStorageProvider::setIdentifierSource([] { return activeProvider(); });
}

QString VaultManager::activeVaultUID() const
{
    return defaults().stringValue(activeVaultKey);
}

void VaultManager::setActiveVaultUID(const QString& vaultUID)
{
    defaults().setValue(activeVaultKey, vaultUID.isNull() ? QString() : vaultUID);
}

QStringList VaultManager::connectedVaultUIDs() const
{
    return defaults().stringList(connectedVaultsKey);
}

void VaultManager::addConnectedVaultUID(const QString& vaultUID)
{
    // Read and written back in one locked step: the helper or another launch may change the list meanwhile.
    defaults().update(connectedVaultsKey, [&vaultUID](const QVariant& current) -> std::optional<QVariant> {
        QStringList connected = SharedDefaults::stringListFrom(current);
        if (connected.contains(vaultUID))
            return std::nullopt;
        connected.append(vaultUID);
        return connected;
    });
}

void VaultManager::removeConnectedVaultUID(const QString& vaultUID)
{
    const QStringList connected = SharedDefaults::stringListFrom(
        defaults().update(connectedVaultsKey, [&vaultUID](const QVariant& current) -> std::optional<QVariant> {
            QStringList list = SharedDefaults::stringListFrom(current);
            list.removeAll(vaultUID);
            return list;
        }));
    defaults().update(activeVaultKey, [&vaultUID, &connected](const QVariant& current) -> std::optional<QVariant> {
        if (current.typeId() != QMetaType::QString || current.toString() != vaultUID)
            return std::nullopt;
        return connected.isEmpty() ? QString() : connected.first();
    });
}

std::optional<QString> VaultManager::connectedVaultUID(StorageProviderIdentifier provider) const
{
    QStringList kept;
    for (const QString& vault : connectedVaultUIDs()) {
        if (vault.isEmpty())
            continue;
        if (const std::optional<StorageProviderIdentifier> owner = vaultProvider(vault); owner && *owner == provider)
            kept.append(vault);
    }
    if (kept.isEmpty())
        return std::nullopt;
    switch (provider.value()) {
    case StorageProviderIdentifier::googleDrive:
        return preferredGoogleVaultUID(kept);
    case StorageProviderIdentifier::dropbox:
    case StorageProviderIdentifier::box:
        return kept.first();
    }
    return std::nullopt;
}

std::optional<QString> VaultManager::preferredGoogleVaultUID(const QStringList& candidates) const
{
    QStringList real;
    for (const QString& candidate : candidates) {
        if (VaultUID::isRealGoogleVault(candidate))
            real.append(candidate);
    }
    const QString active = activeVaultUID();
    if (!active.isEmpty() && active != VaultUID::legacyGoogle && real.contains(active))
        return active;
    SharedDefaults& store = defaults();
    if (!real.isEmpty()) {
        for (const QString& vault : real) {
            if (!bookmarkKeys(vault, store).isEmpty())
                return vault;
        }
        return real.first();
    }
    if (!bookmarkKeys(VaultUID::legacyGoogle, store).isEmpty())
        return VaultUID::legacyGoogle;
    for (const QString& candidate : candidates) {
        if (candidate.startsWith(QStringLiteral("google_drive")))
            return candidate;
    }
    return std::nullopt;
}

void VaultManager::removeLegacyGoogleVault(const QString& activeVaultUID)
{
    if (!VaultUID::isRealGoogleVault(activeVaultUID))
        return;
    bool removed = false;
    defaults().update(connectedVaultsKey, [&removed](const QVariant& current) -> std::optional<QVariant> {
        QStringList connected = SharedDefaults::stringListFrom(current);
        if (connected.removeAll(VaultUID::legacyGoogle) == 0)
            return std::nullopt;
        removed = true;
        return connected;
    });
    if (!removed)
        return;
    AppLogger::log(
        QStringLiteral(
            "[VaultManager] Removed google_drive_legacy from connected vaults (active account vault in use)"),
        LogLevel::Info);
}

QStringList VaultManager::bookmarkKeys(const QString& vaultUID, SharedDefaults& store)
{
    QStringList keys;
    for (const QString& key : store.keys()) {
        if (key.startsWith(BookmarkKey::bookmarkPrefix) && BookmarkKey::belongsTo(key, vaultUID))
            keys.append(key);
    }
    return keys;
}

} // namespace tarnwick
