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
}

} // namespace tarnwick
