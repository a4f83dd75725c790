#pragma once

#include "app/providers/google_drive/google_user.h"
#include "app/services/keychain/keychain_store.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

class PendingKeyringItems;
class SignInKeepChoice;

// Keeps the Google sign-in (refresh token, last access token, identity) in the user's keyring between launches.
// Keyring calls may block on an unlock prompt, so they run one at a time, in order, on a queue of their own. A read
// that fails throws (KeychainStoreError): a locked or missing keyring is never silently treated as "signed out". A
// renewal the keyring refuses to take is held in memory and read in place of the stored sign-in until it is saved
// (see PendingKeyringItems). Copies share what they hold.
class GoogleTokenStore {
public:
    static constexpr auto account = "google-sign-in";

    // Over KeychainStore::shared() unless a store is given.
    explicit GoogleTokenStore(KeychainStore* store = nullptr);

    // The bundle identifier followed by ".google-signin".
    static QString serviceName();

    // Nothing when no sign-in is kept (or what is kept cannot be read).
    QCoro::Task<std::optional<GoogleUser>> load() const;
    // Saves a new sign-in, or throws the keyring's refusal. Given `choice`, keeps it only when the choice keeps the
    // sign-in, else puts back the sign-in kept before (see PendingKeyringItems::saveSignIn).
    QCoro::Task<void> save(GoogleUser user, std::shared_ptr<SignInKeepChoice> choice = nullptr) const;
    // Saves renewed tokens, or holds them until the keyring takes them: nothing when saved, else the refusal.
    QCoro::Task<std::optional<KeychainStoreError>> saveRenewal(GoogleUser user) const;
    QCoro::Task<void> remove() const;
    // Writes what the keyring refused to take earlier, if it takes it now.
    QCoro::Task<void> saveHeld() const;
    // The same as the program ends: queued behind the keyring calls under way, counted among the writes the end of the
    // program waits for (KeyringWritesUnderWay), a refusal logged.
    void saveHeldBeforeQuit() const;

private:
    std::shared_ptr<PendingKeyringItems> m_items;
};

} // namespace tarnwick
