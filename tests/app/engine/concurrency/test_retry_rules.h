#pragma once

#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/interfaces/provider_error_classifier.h"
#include "app/engine/interfaces/provider_retry_policy.h"
#include "core/storage/storage_error.h"

namespace tarnwick::test {

// Reads TarnwickError cases the way the providers do; a StorageError "forbidden" is permanent and "notFound"
// means the token was refused, so the wrapping paths can be seen.
class TestClassifier final : public ProviderErrorClassifier {
public:
    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::dropbox; }
    bool isPermanentFailure(const std::exception& error) const override
    {
        if (const auto* e = dynamic_cast<const TarnwickError*>(&error))
            return e->errorCase() == TarnwickError::Case::permanentFailure;
        if (const auto* e = dynamic_cast<const StorageError*>(&error))
            return e->errorCase() == StorageError::Case::forbidden;
        return false;
    }
    bool isAuthFailure(const std::exception& error) const override
    {
        if (const auto* e = dynamic_cast<const TarnwickError*>(&error))
            return e->errorCase() == TarnwickError::Case::authFailure;
        if (const auto* e = dynamic_cast<const StorageError*>(&error))
            return e->errorCase() == StorageError::Case::notFound;
        return false;
    }
    std::optional<int> httpStatus(const std::exception& error) const override
    {
        if (const auto* e = dynamic_cast<const TarnwickError*>(&error))
            return e->httpStatus();
        if (dynamic_cast<const StorageError*>(&error))
            return 403;
        return std::nullopt;
    }
};

class CountingPolicy final : public ProviderRetryPolicy {
public:
    explicit CountingPolicy(int maxRetries)
        : m_maxRetries(maxRetries)
    {
    }
    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::dropbox; }
    double delay(int attempt) const override { return 0.5 * attempt; }
    bool shouldRetry(const std::exception&, int attempt) const override { return attempt <= m_maxRetries; }

private:
    int m_maxRetries;
};

} // namespace tarnwick::test
