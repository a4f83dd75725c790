#pragma once

#include "app/services/keychain/keychain_store.h"

#include <mutex>

namespace tarnwick {

// The user's keyring over the Secret Service (libsecret). Items belong to one schema with the attributes
// "service" and "account"; a locked keyring is unlocked through the desktop's prompt, and one that stays locked,
// or no keyring at all, is reported as an error rather than as an empty keychain.
class LibsecretKeychainStore final : public KeychainStore {
public:
    static constexpr auto schemaName = "com.quorvane.Tarnwick.Keychain";

    void save(const QString& service, const QString& account, const QByteArray& secret) override;
    std::optional<QByteArray> load(const QString& service, const QString& account) override;
    bool deleteItem(const QString& service, const QString& account) override;
    int deleteAll(const QString& service) override;

private:
    int deleteMatching(const QString& service, const QString* account);

    // One keyring conversation at a time, so two unlock prompts never race.
    std::mutex m_mutex;
};

} // namespace tarnwick
