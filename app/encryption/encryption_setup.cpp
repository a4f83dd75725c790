#include "app/encryption/encryption_setup.h"

#include "app/encryption/active_storage_provider.h"
#include "app/encryption/encryption_config_service.h"

namespace tarnwick {

EncryptionSetup::EncryptionSetup()
    : EncryptionSetup(KeyLifecycleManager::shared(), EncryptionConfigService::shared())
{
}

EncryptionSetup::EncryptionSetup(KeyLifecycleManager& keys, EncryptionConfigService& configs)
    : m_keys(keys)
    , m_configs(configs)
{
}

QCoro::Task<void> EncryptionSetup::finishEnabling(
    KeyLifecycleManager::PendingEncryption pending, EncryptionConfigStore::Access access)
{
    auto storing = m_configs.uploadConfig(pending.provider, pending.config, std::move(access));
    co_await std::move(storing);
    m_keys.activateEncryption(pending);
}

QCoro::Task<void> EncryptionSetup::recover(QStringList phrase, EncryptionConfigStore::Access access)
{
    auto fetching = m_configs.fetchConfig(ActiveStorageProvider::identifier(), std::move(access));
    const EncryptionConfig config = co_await std::move(fetching);
    m_keys.recoverMasterKey(phrase, config);
}

} // namespace tarnwick
