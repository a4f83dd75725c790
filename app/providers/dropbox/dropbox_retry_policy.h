#pragma once

#include "app/engine/interfaces/provider_retry_policy.h"

namespace tarnwick {

// The Dropbox retry schedule for a retry loop: doubling from the base delay setting, at most 8 s, stretched by a
// random 0 to 20 %; as many retries as the retry setting allows. Both settings are read anew at every call.
// Dropbox uploads themselves retry by their own rules.
class DropboxRetryPolicy final : public ProviderRetryPolicy {
public:
    static constexpr double maximumDelay = 8.0;

    explicit DropboxRetryPolicy(StorageProviderIdentifier provider = StorageProviderIdentifier::dropbox)
        : m_providerID(provider)
    {
    }

    StorageProviderIdentifier providerID() const override { return m_providerID; }
    double delay(int attempt) const override;
    // Whether `attempt` is within "app.maxUploadRetries"; the error is not looked at.
    bool shouldRetry(const std::exception& error, int attempt) const override;

    // A uniform draw from 0 to 0.5, both ends included, from the shared random source.
    static double jitter();

private:
    StorageProviderIdentifier m_providerID;
};

} // namespace tarnwick
