#pragma once

#include <QCoroTask>

namespace tarnwick {

// A sign-in that is made ready before a backup touches the cloud: tokens the keyring refused to take earlier are
// saved, a sign-in the keyring could not give back is restored, and (Dropbox and Box) an access token about to
// expire is renewed. Google renews its token on demand.
class TokenPreparingAuthProvider {
public:
    virtual ~TokenPreparingAuthProvider() = default;

    // Refreshes the token when it has expired or is about to; restores a saved session first when none is held.
    virtual QCoro::Task<void> refreshTokenIfNeeded() = 0;
};

} // namespace tarnwick
