#include "app/engine/engine_hooks.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping.h"

namespace tarnwick {

void installEngineHooks()
{
    VaultManager::installActiveProviderSources();
    FileMapping::setEncryptionActiveHook([] { return KeyLifecycleManager::shared().isEncryptionActive(); });
    KeyLifecycleManager::installFlagRestorer();
    // Once here rather than before every key lookup: each lookup would otherwise cost extra keyring round trips.
    KeyLifecycleManager::shared().settleLegacyMasterKey();
}

} // namespace tarnwick
