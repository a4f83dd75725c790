#include "app/providers/google_drive/google_auth_provider.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_sign_in_client.h"
#include "app/providers/google_drive/google_sign_in_error.h"
#include "app/providers/google_drive/google_sign_in_token_provider.h"
#include "core/sleeper.h"

namespace tarnwick {

GoogleAuthProvider::GoogleAuthProvider(std::shared_ptr<GoogleAuthService> authService)
    : m_authService(std::move(authService))
{
}

QCoro::Task<bool> GoogleAuthProvider::isSignedIn()
{
    co_return m_authService->isSignedIn();
}

QCoro::Task<std::optional<QString>> GoogleAuthProvider::userDisplayName()
{
    co_return m_authService->userName();
}

QCoro::Task<std::optional<QString>> GoogleAuthProvider::userEmail()
{
    co_return m_authService->userEmail();
}

QCoro::Task<void> GoogleAuthProvider::signIn()
{
    const std::shared_ptr<GoogleAuthService> service = m_authService;
    if (service->isSignedIn()) {
        service->signIn();
        co_return;
    }
    const SignInGiveUp giveUp(std::make_exception_ptr(GoogleSignInError::cancelledError()), QString());
    m_signingIn = giveUp;
    // The user's time in the browser is theirs: the poll for the account starts once the browser has answered, and
    // an answer that ends the sign-in with a failure (a decline, a refusal) is reported as it is.
    auto answering = service->signInAwaitingAnswer();
    co_await std::move(answering);
    for (int poll = 0; poll < signInPollCount; ++poll) {
        if (service->isSignedIn())
            co_return;
        auto pause = giveUp.step(Sleeper::shared().sleep(std::chrono::milliseconds(100)));
        co_await std::move(pause);
    }
    if (service->isSignedIn())
        co_return;
    throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Sign-in did not complete within timeout"));
}

bool GoogleAuthProvider::cancelSignIn()
{
    if (!m_authService->client().cancelPendingSignIn())
        return false;
    if (const std::optional<SignInGiveUp> signingIn = std::exchange(m_signingIn, std::nullopt))
        signingIn->giveUp();
    return true;
}

QCoro::Task<void> GoogleAuthProvider::signOut()
{
    m_authService->signOut();
    co_return;
}

QCoro::Task<std::shared_ptr<TokenProvider>> GoogleAuthProvider::tokenProvider()
{
    if (!m_authService->isSignedIn())
        co_return std::shared_ptr<TokenProvider>();
    co_return std::make_shared<GoogleSignInTokenProvider>(m_authService);
}

QCoro::Task<std::optional<QString>> GoogleAuthProvider::accessToken()
{
    const std::shared_ptr<GoogleAuthService> service = m_authService;
    if (!service->isSignedIn())
        co_return std::nullopt;
    GoogleSignInTokenProvider tokens(service);
    try {
        auto fresh = tokens.accessToken();
        const QString token = co_await std::move(fresh);
        co_return token;
    } catch (...) {
        // The token held is still the best answer; its holder finds out when the server refuses it.
    }
    if (!service->signedInUser() || service->signedInUser()->accessToken.isEmpty())
        co_return std::nullopt;
    co_return service->signedInUser()->accessToken;
}

std::optional<QString> GoogleAuthProvider::keyringReadFailure() const
{
    return m_authService->keyringReadFailure();
}

void GoogleAuthProvider::saveUnsavedTokensBeforeQuit()
{
    m_authService->client().saveUnsavedTokensBeforeQuit();
}

QCoro::Task<void> GoogleAuthProvider::refreshTokenIfNeeded()
{
    const std::shared_ptr<GoogleAuthService> service = m_authService;
    auto saving = service->client().saveUnsavedTokens();
    co_await std::move(saving);
    auto restoring = service->restoreAgainIfKeyringWasUnreadable();
    co_await std::move(restoring);
}

QCoro::Task<std::optional<QString>> GoogleAuthProvider::vaultUID()
{
    if (!m_authService->isSignedIn())
        co_return std::nullopt;
    const std::optional<QString> userID = m_authService->userID();
    if (!userID)
        co_return VaultUID::legacyGoogle;
    co_return VaultUID::forGoogleAccount(*userID);
}

} // namespace tarnwick
