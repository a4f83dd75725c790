#pragma once

#include "app/encryption/encryption_config_store.h"
#include "app/encryption/key_lifecycle_manager.h"

#include <QCoroTask>
#include <QStringList>

namespace tarnwick {

class EncryptionConfigService;

// Turns encryption on through the cloud account, and recovers it from there on another computer, in the order that
// keeps the key in the keychain, the flag and the document in the account consistent.
class EncryptionSetup {
public:
    // Uses KeyLifecycleManager::shared() and EncryptionConfigService::shared().
    EncryptionSetup();
    EncryptionSetup(KeyLifecycleManager& keys, EncryptionConfigService& configs);

    // Stores the pending document in the account of the provider the key was made for, and only when that succeeded
    // saves the key and sets the flag. Every failure is thrown and leaves encryption as it was: no new key in the
    // keychain and the flag untouched. A keychain failure after the store leaves an unused document in the account,
    // which a later attempt supersedes with a newer one.
    QCoro::Task<void> finishEnabling(
        KeyLifecycleManager::PendingEncryption pending, EncryptionConfigStore::Access access);

    // Fetches the active provider's document and restores the master key from the recovery words; throws the
    // fetch's or KeyLifecycleManager::recoverMasterKey()'s error, with nothing stored.
    QCoro::Task<void> recover(QStringList phrase, EncryptionConfigStore::Access access);

private:
    KeyLifecycleManager& m_keys;
    EncryptionConfigService& m_configs;
};

} // namespace tarnwick
