#pragma once

#include "app/settings/settings_services.h"
#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick {

// Moves the active cloud account: the connected vaults, the active vault, the primary provider and the encryption
// flag go to disk in one write, so that a process stopped at any point leaves either the previous account with its
// encryption state or the new one with its own. Keys are kept per provider (each decrypts what already lies in its
// own cloud) while the flag is global: when the active provider changes, the flag becomes the new provider's own
// state, on exactly when it has its key. A flag left on for a provider without a key would stop every later backup.
//
// Needs no window: a sign-in finished after the settings screen went is settled all the same.
class AccountSettlement {
public:
    AccountSettlement() = delete;

    // What a settlement did to the encryption state, for the log and the encryption wizard.
    enum class Outcome { unchanged, reconnectedAfterDisconnect, dormantVault, keyExists, swappedOn, turnedOff };

    // The account a save or a sign-in makes active.
    struct Change {
        // The active provider before the change.
        StorageProviderIdentifier previous;
        StorageProviderIdentifier provider;
        // A vault a sign-in just made: listed as connected and made active. Without one the provider's connected
        // vault becomes active.
        std::optional<QString> signedInVault;
        bool reactivatingDormantVault = false;
        std::optional<StorageProviderIdentifier> lastDisconnected;
    };

    struct Result {
        StorageProviderIdentifier previous;
        // The provider active afterwards.
        StorageProviderIdentifier current;
        Outcome outcome = Outcome::unchanged;
        bool wasEnabled = false;
        // True when the settlement turned encryption off.
        bool encryptionTurnedOff() const { return outcome == Outcome::turnedOff && wasEnabled; }
    };

    static QCoro::Task<Result> settle(SettingsServices services, Change change);
    // A disconnection: `vault` (the account's, when known) leaves the connected list; when it was active the first
    // remaining vault becomes active, and Google Drive the primary provider.
    static QCoro::Task<Result> settleDisconnect(SettingsServices services, std::optional<QString> vault);
    // Tells the user when encryption was turned off, and the application that the account changed; after the
    // settlement's write, so that every reader finds the new account.
    static void announce(SettingsServices& services, const Result& result);

private:
    struct Write;
    static QCoro::Task<Result> settleWrite(SettingsServices services, Change change, std::function<Write()> plan);
    static void logOutcome(SettingsServices& services, const Result& result);
};

} // namespace tarnwick
