#pragma once

#include "core/storage/token_provider.h"

#include <memory>

namespace tarnwick {

class GoogleAuthService;

// Google access tokens for Drive requests, from the sign-in service, refreshed first when they expire within five
// minutes (or their expiry is unknown); concurrent callers share one refresh. Holds the service weakly: once it is
// gone every request fails with code 2. Main thread only, like the service.
class GoogleSignInTokenProvider final : public TokenProvider {
public:
    static constexpr qint64 refreshMarginSeconds = 300;

    explicit GoogleSignInTokenProvider(std::weak_ptr<GoogleAuthService> service);

    QCoro::Task<QString> accessToken() override;
    QCoro::Task<void> refresh() override;

private:
    std::weak_ptr<GoogleAuthService> m_service;
};

} // namespace tarnwick
