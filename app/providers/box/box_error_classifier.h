#pragma once

#include "app/engine/interfaces/provider_error_classifier.h"

namespace tarnwick {

// How the retry loop reads a failed Box upload: permanent (400, 404, 409 and the application errors that cannot
// heal), an authentication failure (401, or the uploader's "unauthorized") or worth another attempt.
class BoxErrorClassifier final : public ProviderErrorClassifier {
public:
    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::box; }
    bool isPermanentFailure(const std::exception& error) const override;
    bool isAuthFailure(const std::exception& error) const override;
    // The status a TarnwickError or the uploader's HTTP error carries, else an integer "httpStatus" in the user
    // information; nothing for the TarnwickError cases that carry none of their own.
    std::optional<int> httpStatus(const std::exception& error) const override;
};

} // namespace tarnwick
