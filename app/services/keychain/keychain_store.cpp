#include "app/services/keychain/keychain_store.h"

#include "app/services/keychain/libsecret_keychain_store.h"

#include <atomic>

namespace tarnwick {

namespace {
std::atomic<KeychainStore*> replacement { nullptr };
}

KeychainStore& KeychainStore::shared()
{
    if (KeychainStore* store = replacement.load())
        return *store;
    static LibsecretKeychainStore* system = new LibsecretKeychainStore();
    return *system;
}

void KeychainStore::setSharedForTesting(KeychainStore* store)
{
    replacement.store(store);
}

} // namespace tarnwick
