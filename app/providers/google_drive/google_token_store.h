#pragma once

#include "app/providers/google_drive/google_user.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick {

class KeychainStore;

// Keeps the Google sign-in (refresh token, last access token, identity) in the user's keyring between launches.
// Keyring calls may block on an unlock prompt, so they run one at a time, in order, on a
// queue of their own. Keyring failures are thrown
// (KeychainStoreError): a locked or missing keyring is never silently treated as "signed out".
class GoogleTokenStore {
public:
    static constexpr auto account = "google-sign-in";

    // Over KeychainStore::shared() unless a store is given.
    explicit GoogleTokenStore(KeychainStore* store = nullptr);

    // The bundle identifier followed by ".google-signin".
    static QString serviceName();

    // Nothing when no sign-in is kept (or what is kept cannot be read).
    QCoro::Task<std::optional<GoogleUser>> load() const;
    QCoro::Task<void> save(GoogleUser user) const;
    QCoro::Task<void> remove() const;

private:
    KeychainStore& store() const;

    KeychainStore* m_store;
};

} // namespace tarnwick
