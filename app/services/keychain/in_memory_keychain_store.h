#pragma once

#include "app/services/keychain/keychain_store.h"

#include <QHash>

#include <mutex>
#include <optional>

namespace tarnwick {

// A keychain in memory, for unit tests. It can be made to fail like a locked or missing keyring.
class InMemoryKeychainStore final : public KeychainStore {
public:
    void save(const QString& service, const QString& account, const QByteArray& secret) override;
    std::optional<QByteArray> load(const QString& service, const QString& account) override;
    bool deleteItem(const QString& service, const QString& account) override;
    int deleteAll(const QString& service) override;

    // Every later call throws this error until it is cleared with nullopt, as a locked keyring refuses reads, writes
    // and deletions alike.
    void setFailure(std::optional<KeychainStoreError::Code> failure);
    // Every later load throws this error until it is cleared with nullopt, while saves and deletes go on: what a
    // caller that reads a failed read as "no item" would go on to do shows in the items.
    void setReadFailure(std::optional<KeychainStoreError::Code> failure);
    int itemCount() const;

private:
    void throwIfFailing() const;

    mutable std::mutex m_mutex;
    QHash<QString, QHash<QString, QByteArray>> m_items; // service → account → value
    std::optional<KeychainStoreError::Code> m_failure;
    std::optional<KeychainStoreError::Code> m_readFailure;
};

} // namespace tarnwick
