#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <QString>

#include <exception>
#include <optional>

namespace tarnwick {

// How one provider's failures are read by the retry loop.
class ProviderErrorClassifier {
public:
    virtual ~ProviderErrorClassifier() = default;

    virtual StorageProviderIdentifier providerID() const = 0;
    // Retrying cannot help.
    virtual bool isPermanentFailure(const std::exception& error) const = 0;
    // The token is no longer accepted.
    virtual bool isAuthFailure(const std::exception& error) const = 0;
    // The HTTP status the error carries.
    virtual std::optional<int> httpStatus(const std::exception& error) const = 0;
    // The error's own description; every provider answers the same.
    virtual QString message(const std::exception& error) const;
};

} // namespace tarnwick
