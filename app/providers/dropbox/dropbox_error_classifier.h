#pragma once

#include "app/engine/interfaces/provider_error_classifier.h"

namespace tarnwick {

// How the retry loop reads a failed Dropbox operation. TarnwickError values are judged by their case; any other
// error by its texts ("error 4", which is the Dropbox client's authentication kind, and "unauthorized") and by the
// HTTP status it carries.
class DropboxErrorClassifier final : public ProviderErrorClassifier {
public:
    explicit DropboxErrorClassifier(StorageProviderIdentifier provider = StorageProviderIdentifier::dropbox)
        : m_providerID(provider)
    {
    }

    StorageProviderIdentifier providerID() const override { return m_providerID; }
    // Permanent: the TarnwickError cases that cannot heal (an httpError only for 400); any other error that reads
    // as an authentication failure or carries the status 400.
    bool isPermanentFailure(const std::exception& error) const override;
    // A TarnwickError authFailure or httpError 401; any other error that reads as an authentication failure. A bare
    // "httpStatus" 401 does not count.
    bool isAuthFailure(const std::exception& error) const override;
    // A TarnwickError's own status, an upload error's HTTP status, else an integer "httpStatus" in the user
    // information.
    std::optional<int> httpStatus(const std::exception& error) const override;

    // Whether the error's texts name an authentication failure: the Dropbox client's authentication kind, or
    // "error 4" or "unauthorized" in its description or its own rendering.
    static bool readsAsAuthFailure(const std::exception& error);

private:
    StorageProviderIdentifier m_providerID;
};

} // namespace tarnwick
