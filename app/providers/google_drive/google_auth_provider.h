#pragma once

#include "app/engine/interfaces/auth_provider.h"
#include "app/engine/interfaces/token_preparing_auth_provider.h"
#include "app/engine/sign_in/sign_in_give_up.h"

#include <memory>
#include <optional>

namespace tarnwick {

class GoogleAuthService;

// Google Drive's sign-in as the engine sees it, over the application's one Google sign-in service. Holds no state
// of its own; every answer is the service's at the moment of the call. Main thread only.
class GoogleAuthProvider final : public AuthProvider, public TokenPreparingAuthProvider {
public:
    // How long signIn() waits for an account once the browser has answered: this many polls, 100 ms apart.
    static constexpr int signInPollCount = 300;

    explicit GoogleAuthProvider(std::shared_ptr<GoogleAuthService> authService);

    const std::shared_ptr<GoogleAuthService>& authService() const { return m_authService; }

    QCoro::Task<bool> isSignedIn() override;
    QCoro::Task<std::optional<QString>> userDisplayName() override;
    QCoro::Task<std::optional<QString>> userEmail() override;
    // Starts the browser sign-in; when nobody was signed in, waits for the browser's answer (failing with the
    // sign-in's own failure), then up to 30 s for an account, then fails with code 401 "Sign-in did not complete
    // within timeout".
    QCoro::Task<void> signIn() override;
    bool cancelSignIn() override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    // The access token (refreshed first when it is about to expire); when the refresh fails, the token held.
    QCoro::Task<std::optional<QString>> accessToken() override;
    // "google_drive_" + the sanitised account id; "google_drive_legacy" when the account has no id.
    QCoro::Task<std::optional<QString>> vaultUID() override;
    std::optional<QString> keyringReadFailure() const override;
    void saveUnsavedTokensBeforeQuit() override;
    // Before a backup: saves the tokens the keyring refused to take earlier, and restores the sign-in again when the
    // last restore could not read the keyring. Google renews the token itself when a request needs it.
    QCoro::Task<void> refreshTokenIfNeeded() override;

private:
    std::shared_ptr<GoogleAuthService> m_authService;
    // The wait of signIn() for the account, given up with the sign-in.
    std::optional<SignInGiveUp> m_signingIn;
};

} // namespace tarnwick
