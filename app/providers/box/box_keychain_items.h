#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// The Box sign-in's items in the application's keychain service (the one that also holds the master keys), each the
// UTF-8 text of one value. Failures are never reported: a load that fails, or finds bytes that are not UTF-8, reads
// as an absent item; a failed save or delete leaves the keyring as it was.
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
