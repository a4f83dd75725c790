#pragma once

#include "app/services/keychain/keychain_store.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarnwick::test {

// A keyring in front of another that, while held, answers no call (or no save) until released: a keyring still being
// asked (an unlock prompt in front of the user, say). It notes every value saved through it.
class HeldKeychainStore final : public KeychainStore {
public:
    explicit HeldKeychainStore(KeychainStore& inner)
        : m_inner(inner)
    {
    }

    // A value saved through the keyring.
    struct Saved {
        QString service;
        QString account;
        QByteArray value;
    };

    void save(const QString& service, const QString& account, const QByteArray& secret) override
    {
        waitWhileHeld(true);
        m_inner.save(service, account, secret);
        const std::lock_guard guard(m_mutex);
        m_saved.push_back({ service, account, secret });
    }
    std::optional<QByteArray> load(const QString& service, const QString& account) override
    {
        waitWhileHeld();
        return m_inner.load(service, account);
    }
    bool deleteItem(const QString& service, const QString& account) override
    {
        waitWhileHeld();
        return m_inner.deleteItem(service, account);
    }
    int deleteAll(const QString& service) override
    {
        waitWhileHeld();
        return m_inner.deleteAll(service);
    }

    void hold()
    {
        const std::lock_guard guard(m_mutex);
        m_held = true;
        m_savesOnly = false;
    }
    // Holds the saves only: reads and removals go on.
    void holdSaves()
    {
        const std::lock_guard guard(m_mutex);
        m_held = true;
        m_savesOnly = true;
    }
    void release()
    {
        {
            const std::lock_guard guard(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }
    // Calls that are waiting for the release.
    int waiting() const
    {
        const std::lock_guard guard(m_mutex);
        return m_waiting;
    }
    // Every value saved so far, in the order the saves ended.
    std::vector<Saved> saved() const
    {
        const std::lock_guard guard(m_mutex);
        return m_saved;
    }

private:
    void waitWhileHeld(bool saving = false)
    {
        std::unique_lock lock(m_mutex);
        const auto holds = [this, saving] { return m_held && (saving || !m_savesOnly); };
        if (!holds())
            return;
        ++m_waiting;
        m_released.wait(lock, [&holds] { return !holds(); });
        --m_waiting;
    }

    KeychainStore& m_inner;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    bool m_savesOnly = false;
    int m_waiting = 0;
    std::vector<Saved> m_saved;
};

} // namespace tarnwick::test
