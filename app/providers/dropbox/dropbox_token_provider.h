#pragma once

#include "core/storage/token_provider.h"

#include <memory>

namespace tarnwick {

class DropboxAuthProvider;

// Dropbox access tokens for one request's worth of work, from the sign-in, renewed first when they have expired.
// Holds the sign-in weakly: once it is gone every call fails with code 2. Main thread only, like the sign-in.
class DropboxTokenProvider final : public TokenProvider {
public:
    explicit DropboxTokenProvider(std::weak_ptr<DropboxAuthProvider> authProvider);

    // The sign-in's token after refreshTokenIfNeeded(); code 2 "No Dropbox access token available" without one.
    QCoro::Task<QString> accessToken() override;
    // refreshTokenIfNeeded(): a token that has not expired is kept.
    QCoro::Task<void> refresh() override;

private:
    std::weak_ptr<DropboxAuthProvider> m_authProvider;
};

} // namespace tarnwick
