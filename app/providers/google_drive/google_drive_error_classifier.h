#pragma once

#include "app/engine/interfaces/provider_error_classifier.h"

namespace tarnwick {

// How the retry loop reads a failed Drive upload: permanent (400, 404, 409, a full quota, encryption without a
// usable key, the application errors that cannot heal), an authentication failure (401) or worth another attempt.
class GoogleDriveErrorClassifier final : public ProviderErrorClassifier {
public:
    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::googleDrive; }
    bool isPermanentFailure(const std::exception& error) const override;
    bool isAuthFailure(const std::exception& error) const override;
    // A TarnwickError's own status, an upload HTTP error's status, else an "httpStatus" in the user information.
    std::optional<int> httpStatus(const std::exception& error) const override;
};

} // namespace tarnwick
