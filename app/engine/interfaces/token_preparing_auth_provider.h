#pragma once

#include <QCoroTask>

namespace tarnwick {

// A sign-in whose access token must be made fresh before a backup touches the cloud (Dropbox and Box). Google
// refreshes on demand and does not implement it.
class TokenPreparingAuthProvider {
public:
    virtual ~TokenPreparingAuthProvider() = default;

    // Refreshes the token when it has expired or is about to; restores a saved session first when none is held.
    virtual QCoro::Task<void> refreshTokenIfNeeded() = 0;
};

} // namespace tarnwick
