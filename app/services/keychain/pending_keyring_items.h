#pragma once

#include "app/services/keychain/keychain_store.h"
#include "app/services/keychain/keyring_writes_under_way.h"
#include "app/services/keychain/sign_in_keep_choice.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick {

// The items of one sign-in in one keyring service, with the writes the keyring refused (locked, no service
// answering) held in memory. A renewal may spend the refresh token it replaces, so such a write is never dropped: the
// held value is what a read of the item answers, never the older stored one, and every later call writes what is
// held first, as soon as the keyring takes it. Only then does the stored item count again.
//
// Thread-safe; calls block on the keyring, so keep them off the GUI thread.
class PendingKeyringItems {
public:
    // Over `store`, or KeychainStore::shared() at each call when none is given.
    explicit PendingKeyringItems(QString service, KeychainStore* store = nullptr);

    // Stores `value`, or holds it when the keyring refuses the write: nothing when stored, else the refusal.
    std::optional<KeychainStoreError> save(const QString& account, const QByteArray& value);
    // Stores each (account, value) in order, holding what the keyring refuses: nothing when all were stored, else the
    // first refusal. No other call of this object comes in between.
    std::optional<KeychainStoreError> saveAll(const QList<QPair<QString, QByteArray>>& values);
    // Removes the item, or holds the removal when the keyring refuses it: nothing when done, else the refusal.
    std::optional<KeychainStoreError> remove(const QString& account);
    // Stores a sign-in's items as saveAll() does, and keeps them only when `choice` keeps the sign-in once the writes
    // have ended. Given up before that, the items get back what they held before it (a value or no item), before any
    // other call of this object runs: no read ever answers a given-up sign-in. Given up before the writes start,
    // nothing is written. What the items held is read first; a keyring that cannot be read is not written over blind,
    // since it may hold an earlier sign-in: the save is refused as a refused write is. Nothing when stored or given up,
    // else the first refusal of a kept save, held as saveAll() holds it; `holdRefused` false: a refusal is thrown and
    // nothing of the set is held or kept. Whether the save kept the sign-in is `choice`'s to tell.
    std::optional<KeychainStoreError> saveSignIn(
        const QList<QPair<QString, QByteArray>>& values, SignInKeepChoice& choice, bool holdRefused = true);
    // The value held for the item (nothing for a held removal), else the stored one, nothing when there is no item.
    // A keyring that cannot be read throws KeychainStoreError, as KeychainStore::load does.
    std::optional<QByteArray> load(const QString& account);

    // Writes what is held; true when nothing is held any more. With nothing held it answers at once, without waiting
    // for a keyring call under way (a read waiting on an unlock prompt).
    bool saveHeld();
    // saveHeld() as the program ends. What the keyring refuses then is logged under `logTag` (never the values): the
    // request to sign in again that may follow at the next launch has its reason in the log.
    void saveHeldBeforeQuit(const QString& logTag);
    // `write` counted as a write of these items (KeyringWritesUnderWay) from now until it has run on a keyring thread:
    // every call above but load() is one, and the end of the program waits for them.
    template <typename F> auto counted(const QStringList& accounts, F write) const
    {
        return countedKeyringWrite(
            m_service + QStringLiteral(": ") + accounts.join(QStringLiteral(", ")), std::move(write));
    }
    // The same for a write of (account, value) pairs.
    template <typename Value, typename F> auto counted(const QList<QPair<QString, Value>>& values, F write) const
    {
        QStringList accounts;
        for (const auto& value : values)
            accounts.append(value.first);
        return counted(accounts, std::move(write));
    }
    // The same for a write of what is held.
    template <typename F> auto countedHeld(F write) const
    {
        return counted({ QStringLiteral("the items held since the keyring refused them") }, std::move(write));
    }
    // Answers at once, without waiting for a keyring call under way: for the GUI thread.
    bool holdsUnsaved() const { return m_holdsUnsaved.load(); }

private:
    KeychainStore& store() const;
    // Writes the held items; stops at the first one the keyring refuses and answers that refusal.
    std::optional<KeychainStoreError> writeHeld();
    // writeHeld() under the lock, unless nothing is held.
    std::optional<KeychainStoreError> saveHeldIfAny();
    // Keeps a refused write (a removal for nothing) for later.
    void hold(const QString& account, const std::optional<QByteArray>& value);
    // One write: a value, or a removal for nothing.
    void write(const QString& account, const std::optional<QByteArray>& value);
    // save() under the lock.
    std::optional<KeychainStoreError> saveLocked(const QString& account, const QByteArray& value);
    // What an item of a sign-in's save answered before it, and whether the save got as far as writing or holding its
    // value for it.
    struct Before {
        QString account;
        std::optional<QByteArray> value;
        bool wasHeld = false;
        bool saved = false;
    };
    // Reads what the items answer now, as load() does; throws KeychainStoreError when the keyring cannot be read.
    std::vector<Before> readBefore(const QList<QPair<QString, QByteArray>>& values);
    // Gives the items back what they answered before a save, holding what the keyring refuses to take.
    void putBack(const std::vector<Before>& before);

    const QString m_service;
    KeychainStore* const m_store;
    mutable std::mutex m_mutex;
    // Account → the value to store, or nothing for an item to remove.
    std::map<QString, std::optional<QByteArray>> m_held;
    // Whether m_held has anything, readable without the lock.
    std::atomic<bool> m_holdsUnsaved { false };
};

} // namespace tarnwick
