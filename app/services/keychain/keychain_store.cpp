#include "app/services/keychain/keychain_store.h"

#include "app/services/keychain/libsecret_keychain_store.h"

#include <atomic>

namespace tarnwick {

namespace {
std::atomic<KeychainStore*> replacement { nullptr };
}

QString KeychainStoreError::reason() const
{
    switch (code()) {
    case unavailable:
        return QStringLiteral("no keyring service answers");
    case locked:
        return QStringLiteral("the keyring is locked");
    default:
        return QStringLiteral("the keyring refused the request");
    }
}

std::optional<KeychainStoreError> KeychainStoreError::behind(const std::exception_ptr& failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const KeychainStoreError& error) {
        return error;
    } catch (const Error& error) {
        if (error.underlying())
            return behind(error.underlying());
    } catch (...) {
    }
    return std::nullopt;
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
