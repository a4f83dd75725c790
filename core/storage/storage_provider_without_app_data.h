#pragma once

#include "core/storage/storage_provider.h"

namespace tarnwick {

// The one answer of every provider without an application-data space: false, without any request.
class StorageProviderWithoutAppData : public StorageProvider {
public:
    QCoro::Task<bool> isInAppDataFolder(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) final;
};

} // namespace tarnwick
