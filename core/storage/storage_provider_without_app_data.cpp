#include "core/storage/storage_provider_without_app_data.h"

namespace tarnwick {

QCoro::Task<bool> StorageProviderWithoutAppData::isInAppDataFolder(QString, std::shared_ptr<TokenProvider>)
{
    co_return false;
}

} // namespace tarnwick
