#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// The Box sign-in's items in the application's keychain service (the one that also holds the master keys), each the
// UTF-8 text of one value. A load answers nothing only when the keyring has no such item (or its bytes are not
// UTF-8); a keyring that cannot be read (locked, not answering) throws KeychainError, since the item may well be
// there. Saves and deletes report no failure: a failed one leaves the keyring as it was.
//
// Blocking (the keyring may ask to be unlocked): callers run these on a worker thread.
class BoxKeychainItems {
public:
    BoxKeychainItems() = delete;

    static std::optional<QString> load(const QString& account);
    static void save(const QString& account, const QString& value);
    static void remove(const QString& account);
};

} // namespace tarnwick
