#pragma once

#include <QString>

namespace tarnwick {

// Mixed into the error types that have a "storage full" case (the application's own errors and each provider's
// upload errors), so the short user text can say so without knowing those types.
class QuotaExceededError {
public:
    virtual ~QuotaExceededError() = default;

    virtual bool isQuotaExceeded() const = 0;

    // The display name of the provider whose storage is full; empty when the error does not know it, and the
    // provider in use is named instead.
    virtual QString quotaProviderDisplayName() const { return {}; }
};

} // namespace tarnwick
