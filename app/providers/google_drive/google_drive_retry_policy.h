#pragma once

#include "app/engine/interfaces/provider_retry_policy.h"

namespace tarnwick {

// The Drive upload retry schedule: doubling from the base delay setting, at most 8 s, stretched by up to 20 %;
// as many retries as the retry setting allows. Both settings are read anew at every call.
class GoogleDriveRetryPolicy final : public ProviderRetryPolicy {
public:
    static constexpr double maximumDelay = 8.0;

    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::googleDrive; }
    double delay(int attempt) const override;
    // Whether `attempt` is within "app.maxUploadRetries"; the error is not looked at.
    bool shouldRetry(const std::exception& error, int attempt) const override;

    // "app.uploadBaseRetryDelay" in seconds; 0.5 when unset or not a number.
    static double baseRetryDelay();
    // "app.maxUploadRetries"; 6 when unset or not a number.
    static int maxUploadRetries();
};

} // namespace tarnwick
