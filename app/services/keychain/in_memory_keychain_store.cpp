#include "app/services/keychain/in_memory_keychain_store.h"

namespace tarnwick {

void InMemoryKeychainStore::throwIfFailing() const
{
    if (m_failure)
        throw KeychainStoreError(*m_failure, QStringLiteral("The keyring is not available (simulated)."));
}

void InMemoryKeychainStore::save(const QString& service, const QString& account, const QByteArray& secret)
{
    std::lock_guard guard(m_mutex);
    throwIfFailing();
    m_items[service].insert(account, secret);
}

std::optional<QByteArray> InMemoryKeychainStore::load(const QString& service, const QString& account)
{
    std::lock_guard guard(m_mutex);
    throwIfFailing();
    if (m_readFailure)
        throw KeychainStoreError(*m_readFailure, QStringLiteral("The keyring could not be read (simulated)."));
    const auto serviceIt = m_items.constFind(service);
    if (serviceIt == m_items.constEnd())
        return std::nullopt;
    const auto it = serviceIt->constFind(account);
    if (it == serviceIt->constEnd())
        return std::nullopt;
    return it.value();
}

bool InMemoryKeychainStore::deleteItem(const QString& service, const QString& account)
{
    std::lock_guard guard(m_mutex);
    throwIfFailing();
    bool removed = false;
    if (auto it = m_items.find(service); it != m_items.end()) {
        removed = it->remove(account) > 0;
        if (it->isEmpty())
            m_items.erase(it);
    }
    return removed;
}

int InMemoryKeychainStore::deleteAll(const QString& service)
{
    std::lock_guard guard(m_mutex);
    throwIfFailing();
    const int count = int(m_items.value(service).size());
    m_items.remove(service);
    return count;
}

void InMemoryKeychainStore::setFailure(std::optional<KeychainStoreError::Code> failure)
{
    std::lock_guard guard(m_mutex);
    m_failure = failure;
}

void InMemoryKeychainStore::setReadFailure(std::optional<KeychainStoreError::Code> failure)
{
    std::lock_guard guard(m_mutex);
    m_readFailure = failure;
}

int InMemoryKeychainStore::itemCount() const
{
    std::lock_guard guard(m_mutex);
    int count = 0;
    for (const auto& accounts : m_items)
        count += static_cast<int>(accounts.size());
    return count;
}

} // namespace tarnwick
