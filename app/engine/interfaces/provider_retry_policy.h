#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <exception>

namespace tarnwick {

// How often and how long one provider's failed operations are retried.
class ProviderRetryPolicy {
public:
    virtual ~ProviderRetryPolicy() = default;

    virtual StorageProviderIdentifier providerID() const = 0;
    // Seconds to wait before retry number `attempt` (the first retry is 1).
    virtual double delay(int attempt) const = 0;
    // Whether retry number `attempt` may be made after `error`.
    virtual bool shouldRetry(const std::exception& error, int attempt) const = 0;
};

} // namespace tarnwick
