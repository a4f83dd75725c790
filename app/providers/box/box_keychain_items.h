#pragma once

#include "app/services/keychain/pending_keyring_items.h"

#include <QString>

#include <optional>

namespace tarnwick {

class SerialQueue;

// The Box sign-in's items in the application's keychain service (the one that also holds the master keys), each the
// UTF-8 text of one value. A load answers nothing only when the keyring has no such item (or its bytes are not
// UTF-8); a keyring that cannot be read (locked, not answering) throws KeychainStoreError, since the item may well be
// there. A save or deletion the keyring refuses is held and answers the loads until it is written (see
// PendingKeyringItems); it reports the refusal.
//
// Blocking (the keyring may ask to be unlocked): callers run these on a worker thread.
class BoxKeychainItems {
public:
    BoxKeychainItems();

    // The one thread every Box keyring call runs on, in the order asked. The end of the program does not wait for the
    // thread, which an unlock prompt may hold for as long as it stays open, but for the writes counted on it, within a
    // bound (KeyringWritesUnderWay).
    static SerialQueue& queue();

    std::optional<QString> load(const QString& account);
    // Each (account, text) in order: nothing when all were stored, else the first refusal.
    std::optional<KeychainStoreError> saveAll(const QList<QPair<QString, QString>>& values);
    std::optional<KeychainStoreError> remove(const QString& account);
    // A sign-in's save, as saveAll() but kept only when `choice` keeps the sign-in; see
    // PendingKeyringItems::saveSignIn. Nothing when kept and stored (or given up), else the first refusal.
    std::optional<KeychainStoreError> saveSignIn(
        const QList<QPair<QString, QString>>& values, SignInKeepChoice& choice);
    // Writes what the keyring refused earlier; true when nothing is held any more.
    bool saveHeld() { return m_items.saveHeld(); }
    void saveHeldBeforeQuit(const QString& logTag) { m_items.saveHeldBeforeQuit(logTag); }
    bool holdsUnsaved() const { return m_items.holdsUnsaved(); }
    // See PendingKeyringItems::counted().
    template <typename F> auto counted(const QStringList& accounts, F write) const
    {
        return m_items.counted(accounts, std::move(write));
    }
    template <typename F> auto counted(const QList<QPair<QString, QString>>& values, F write) const
    {
        return m_items.counted(values, std::move(write));
    }
    template <typename F> auto countedHeld(F write) const { return m_items.countedHeld(std::move(write)); }

private:
    PendingKeyringItems m_items;
};

} // namespace tarnwick
