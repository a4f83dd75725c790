#pragma once

#include "app/engine/interfaces/provider_retry_policy.h"

#include <QString>

namespace tarnwick {

// The Box retry schedule: doubling from the base delay setting, at most 8 s, stretched by a draw of up to 0.5 that
// counts for at most 20 %; as many attempts as the Box error-recovery setting allows. Settings are read anew at
// every call.
class BoxRetryPolicy final : public ProviderRetryPolicy {
public:
    static constexpr double maximumDelay = 8.0;

    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::box; }
    double delay(int attempt) const override;
    // Whether `attempt` is within "app.box.errorRecoveryAttempts"; the error is not looked at.
    bool shouldRetry(const std::exception& error, int attempt) const override;

    // "app.uploadBaseRetryDelay" in seconds; 0.5 when unset or not a number.
    static double baseRetryDelay();
};

} // namespace tarnwick
