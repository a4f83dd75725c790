#pragma once

#include "app/services/keychain/keychain_store.h"

#include <condition_variable>
#include <mutex>

namespace tarnwick::test {

// A keyring in front of another that, while held, answers no call until released: a keyring still being asked (an
// unlock prompt in front of the user, say).
class HeldKeychainStore final : public KeychainStore {
public:
    explicit HeldKeychainStore(KeychainStore& inner)
        : m_inner(inner)
    {
    }

    void save(const QString& service, const QString& account, const QByteArray& secret) override
    {
        waitWhileHeld();
        m_inner.save(service, account, secret);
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

private:
    void waitWhileHeld()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_released.wait(lock, [this] { return !m_held; });
        --m_waiting;
    }

    KeychainStore& m_inner;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    int m_waiting = 0;
};

} // namespace tarnwick::test
