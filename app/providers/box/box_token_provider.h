#pragma once

#include "core/storage/token_provider.h"

#include <memory>

namespace tarnwick {

class BoxAuthProvider;

// The access token the Box sign-in holds, handed out unchanged: it never renews it (a backup renews it beforehand,
// and the driver after a refused request). Holds the sign-in weakly; made anew for every request of a token source.
class BoxTokenProvider final : public TokenProvider {
public:
    explicit BoxTokenProvider(std::weak_ptr<BoxAuthProvider> authProvider);

    // The token held, expired or not. Fails with code 2 "BoxAuthProvider deallocated" once the sign-in is gone, and
    // "No Box access token available" while it holds none.
    QCoro::Task<QString> accessToken() override;
    // Only checks that a token is held ("No token available for refresh" otherwise); renews nothing.
    QCoro::Task<void> refresh() override;

private:
    std::weak_ptr<BoxAuthProvider> m_authProvider;
};

} // namespace tarnwick
