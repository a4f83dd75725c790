#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

class FileMappingDatabase;
class SharedDefaults;

// Which cloud accounts (vaults) are connected and which one is active, kept in the shared preferences so both
// programs and every launch agree; the answer to "which provider is active". Also the start-up migrations that bring
// installations from before per-account vaults into this scheme, and the activation of a Google account's vault at
// sign-in. Writers run on the main thread.
class VaultManager {
public:
    static inline const QString activeVaultKey = QStringLiteral("vault.activeVaultUID");
    static inline const QString connectedVaultsKey = QStringLiteral("vault.connectedVaultUIDs");
    static inline const QString primaryProviderKey = QStringLiteral("storage.primaryProvider");
    static inline const QString prefsSyncedKey = QStringLiteral("vault.prefsSyncedFromStandard.v1");
    static inline const QString firstVaultMigrationKey = QStringLiteral("vault.migration.v5Done");
    static inline const QString steadyStateKey = QStringLiteral("vault.steadyStateRepairComplete.v1");
    static inline const QString legacyMappingsAdoptedKey = QStringLiteral("vault.googleLegacyMappingsAdoptedForSub");

    static VaultManager& shared();

    // The shared preferences (the standard ones for previews or without a container).
    SharedDefaults& defaults() const;

    // The active vault's provider; without one, "storage.primaryProvider", and Google Drive by default.
    static StorageProviderIdentifier activeProvider();
    // Lets the services and encryption layers ask for the active provider.
    static void installActiveProviderSources();

    // Empty when none.
    QString activeVaultUID() const;
    void setActiveVaultUID(const QString& vaultUID);
    QStringList connectedVaultUIDs() const;
    void addConnectedVaultUID(const QString& vaultUID);
    // Removing the active vault makes the first remaining one active (or none).
    void removeConnectedVaultUID(const QString& vaultUID);
    std::optional<QString> connectedVaultUID(StorageProviderIdentifier provider) const;
    std::optional<QString> preferredGoogleVaultUID(const QStringList& candidates) const;
    // Drops "google_drive_legacy" from the connected list once a real Google vault is active.
    void removeLegacyGoogleVault(const QString& activeVaultUID);

    // The "bookmark:" keys of one vault in `store` (for "google_drive_legacy" also the legacy keys).
    static QStringList bookmarkKeys(const QString& vaultUID, SharedDefaults& store);

    // Once per launch, on the main thread, after the sign-in providers are registered.
    static void runMigrations();
    // After a Google sign-in or its silent restore: makes that account's vault active, adopting the legacy mapping
    // rows and bookmarks into it once.
    static QCoro::Task<void> activateGoogleVault(QString userID);
    static void clearMigrationMarkers();

    static void runLaunchRepairs();
    static void syncVaultPrefsFromStandardDefaults();
    static void copyValueIfMissing(const QString& key, SharedDefaults& into, SharedDefaults& from);
    static std::optional<QString> rekeyedBookmarkKey(const QString& key, const QString& from, const QString& to);
    static int rekeyBookmarks(const QString& from, const QString& to, SharedDefaults& store);
    static int migrateLegacyBookmarks(const QString& vaultUID);
    static void markSteadyStateIfConverged(SharedDefaults& store);
    static void repairActiveVault();
    static QCoro::Task<void> adoptLegacyGoogleMappings(QString userID, QString vaultUID);

    // The mapping database the adoption works on; nullptr goes back to the shared one.
    static void setMappingDatabaseForTesting(FileMappingDatabase* database);

private:
    VaultManager() = default;

    // The shared preferences at the time of the call.
    static SharedDefaults& appGroupPreferences();
    static FileMappingDatabase* mappingDatabase();
    static QCoro::Task<qint64> mappingCount(FileMappingDatabase* database, QString vaultUID);
};

} // namespace tarnwick
