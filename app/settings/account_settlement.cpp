/*
 * Settles a change of the active cloud account in two phases: a plan function reads the vault
 * manager and builds the keys to store, and settleWrite asks the keyring whether the planned
 * provider has a master key before writing everything with one apply call. settle plans a save or
 * sign-in. settleDisconnect plans a removal that falls back to Google Drive, or to the owner of
 * the vault left active. The outcome is classified from the old flag, the key answer and the
 * change's hints, then logged. announce runs after the write to synchronize the defaults, warn the
 * user and post storageProviderDidChange.
 */
#include "app/settings/account_settlement.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/services/app_logger.h"
#include "app/services/messages/global_message_manager.h"
#include "core/platform/shared_defaults.h"

#include <QVariantMap>

#include <utility>

namespace tarnwick {

namespace {

void logInfo(const QString& message)
{
    AppLogger::log(QStringLiteral("[SettingsViewModel] ") + message, LogLevel::Info);
}

} // namespace

// One write of the account keys (the encryption flag is added once the keyring answered), and the provider that is
// active after it.
struct AccountSettlement::Write {
    QVariantMap values;
    StorageProviderIdentifier activeAfter;
    // Empty when no vault becomes active; a Google Drive write with a vault here also triggers the
    // legacy Google vault removal, and a disconnect plan always leaves it empty.
    QString activeVault;
};

QCoro::Task<AccountSettlement::Result> AccountSettlement::settle(SettingsServices services, Change change)
{
    std::function<Write()> plan = [services, change]() mutable {
        VaultManager& vaults = services.vaults();
        // A vault from the sign-in wins, then the provider's connected vault; with neither, the
        // active vault is stored as an empty string.
        const std::optional<QString> vault
            = change.signedInVault ? change.signedInVault : vaults.connectedVaultUID(change.provider);
        Write write { { { VaultManager::primaryProviderKey, change.provider.rawValue() },
                          { VaultManager::activeVaultKey, vault.value_or(QString()) } },
            change.provider, vault.value_or(QString()) };
        QStringList connected = vaults.connectedVaultUIDs();
        // Signing in again to an already connected vault neither duplicates it nor writes the
        // connected list.
        if (change.signedInVault && !connected.contains(*change.signedInVault)) {
            connected.append(*change.signedInVault);
            write.values.insert(VaultManager::connectedVaultsKey, connected);
        }
        return write;
    };
    auto settling = settleWrite(std::move(services), std::move(change), std::move(plan));
    co_return co_await std::move(settling);
}

QCoro::Task<AccountSettlement::Result> AccountSettlement::settleDisconnect(
    SettingsServices services, std::optional<QString> vault)
{
    // A disconnect carries no sign-in vault, no dormant reactivation and no last-disconnected
    // provider, so its outcome can only be unchanged, keyExists, swappedOn or turnedOff.
    const Change change { services.activeProvider(), StorageProviderIdentifier::googleDrive, std::nullopt, false,
        std::nullopt };
    std::function<Write()> plan = [services, vault]() mutable {
        VaultManager& vaults = services.vaults();
        QString active = vaults.activeVaultUID();
        Write write { { { VaultManager::primaryProviderKey, QStringLiteral("google_drive") } },
            StorageProviderIdentifier::googleDrive, QString() };
        if (vault) {
            QStringList connected = vaults.connectedVaultUIDs();
            connected.removeAll(*vault);
            write.values.insert(VaultManager::connectedVaultsKey, connected);
            if (active == *vault) {
                // Example: connected [a, b, c] with b active and b disconnected leaves [a, c] and
                // makes a active; disconnecting the only vault stores an empty active vault.
                active = connected.isEmpty() ? QString() : connected.first();
                write.values.insert(VaultManager::activeVaultKey, active);
            }
        }
        // As VaultManager::activeProvider() will read it: the remaining active vault's provider, else the primary.
        if (const std::optional<StorageProviderIdentifier> owner
            = active.isEmpty() ? std::nullopt : vaultProvider(active))
            write.activeAfter = *owner;
        return write;
    };
    auto settling = settleWrite(std::move(services), change, std::move(plan));
    co_return co_await std::move(settling);
}

QCoro::Task<AccountSettlement::Result> AccountSettlement::settleWrite(
    SettingsServices services, Change change, std::function<Write()> plan)
{
    const bool wasEnabled = services.keys().isEncryptionEnabled();
    // The keyring is read off the main thread; the write is planned again from what is stored once it answered.
    Write write = plan();
    std::optional<std::pair<StorageProviderIdentifier, bool>> key;
    // Stored vaults may change while the keyring is awaited, so the plan is rebuilt after each
    // answer and the question is asked again until it matches the latest plan. Example: asked for
    // Box, replanned to Dropbox, asked for Dropbox, stops.
    while (!key || key->first != write.activeAfter) {
        const StorageProviderIdentifier asked = write.activeAfter;
        auto asking = services.hasMasterKey(asked);
        const bool found = co_await std::move(asking);
        key = std::pair { asked, found };
        write = plan();
    }
    const bool hasKey = key->second;
    const bool switched = change.previous != write.activeAfter;
    // An unchanged provider keeps whatever flag is stored; a changed one takes exactly whether its
    // own key exists.
    if (switched)
        write.values.insert(QString(KeyLifecycleManager::encryptionEnabledKey), hasKey);
    services.defaults().apply(write.values);
    if (write.activeAfter == StorageProviderIdentifier::googleDrive && !write.activeVault.isEmpty())
        services.vaults().removeLegacyGoogleVault(write.activeVault);

    Result result { change.previous, write.activeAfter, Outcome::unchanged, wasEnabled };
    // Cases are tried in order. Example: Dropbox with encryption on moving to Box without a key
    // gives switched true, flagStays false, hasKey false, so turnedOff, and encryptionTurnedOff()
    // is true; with encryption off before, flagStays is true but, without hints, the outcome is
    // still turnedOff while encryptionTurnedOff() stays false.
    const bool flagStays = !switched || hasKey == wasEnabled;
    if (flagStays && change.lastDisconnected && *change.lastDisconnected == result.current)
        result.outcome = Outcome::reconnectedAfterDisconnect;
    else if (flagStays && change.reactivatingDormantVault)
        result.outcome = Outcome::dormantVault;
    else if (wasEnabled && hasKey)
        result.outcome = Outcome::keyExists;
    else if (switched)
        result.outcome = hasKey ? Outcome::swappedOn : Outcome::turnedOff;
    logOutcome(services, result);
    co_return result;
}

void AccountSettlement::logOutcome(SettingsServices& services, const Result& result)
{
    const QString current = result.current.rawValue();
    switch (result.outcome) {
    case Outcome::unchanged:
    case Outcome::reconnectedAfterDisconnect:
        break;
    case Outcome::dormantVault:
        // Read after the write, so this names the vault the settlement just made active.
        logInfo(QStringLiteral("Reactivating dormant vault ") + services.vaults().activeVaultUID()
            + QStringLiteral("; encryption state preserved."));
        break;
    case Outcome::keyExists:
        logInfo(QStringLiteral("Encryption key exists for ") + current
            + QStringLiteral("; preserving encryption state (reconnection detected)."));
        break;
    case Outcome::swappedOn:
        logInfo(QStringLiteral("Swapped from ") + result.previous.rawValue() + QStringLiteral(" to ") + current
            + QStringLiteral("; encryption keys preserved for both providers."));
        logInfo(QStringLiteral("Reconnected to ") + current + QStringLiteral("; encryption state preserved."));
        break;
    case Outcome::turnedOff:
        logInfo(QStringLiteral("Primary provider changed from ") + result.previous.rawValue() + QStringLiteral(" to ")
            + current
            + QStringLiteral("; encryption is off for the new provider; the previous provider's key is kept."));
        break;
    }
}

void AccountSettlement::announce(SettingsServices& services, const Result& result)
{
    // Synchronized before the warning and the notification, so anything reacting to them reads the
    // new account from storage.
    services.defaults().synchronize();
    if (result.encryptionTurnedOff())
        services.messages().show(
            QStringLiteral("Encryption was turned off because your backup location changed. You can turn it back on "
                           "in Settings to encrypt backups to the new location. Your existing backup bookmarks are no "
                           "longer linked to the cloud—you won't be able to delete those files from the app (use God "
                           "Mode to remove bookmarks only)."),
            true, 2.5);
    services.post(QStringLiteral("storageProviderDidChange"));
}

} // namespace tarnwick
