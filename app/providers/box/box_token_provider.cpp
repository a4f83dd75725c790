/*
 * Hands out the Box sign-in's current access token through a weakly held provider. accessToken
 * locks the provider and returns whatever token it holds. refresh only confirms that a token is
 * present and logs. Both fail with tokenUnavailable when the sign-in is gone or holds no token.
 */
#include "app/providers/box/box_token_provider.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/services/app_logger.h"

namespace tarnwick {

namespace {

// Every failure here carries TarnwickErrorCode::tokenUnavailable; only the message differs.
Error unavailable(const QString& message)
{
    return makeTarnwickError(TarnwickErrorCode::tokenUnavailable, message);
}

} // namespace

BoxTokenProvider::BoxTokenProvider(std::weak_ptr<BoxAuthProvider> authProvider)
    : m_authProvider(std::move(authProvider))
{
}

QCoro::Task<QString> BoxTokenProvider::accessToken()
{
    // Locked for the length of a call only, so this provider never keeps the sign-in alive.
    const std::shared_ptr<BoxAuthProvider> provider = m_authProvider.lock();
    if (!provider)
        throw unavailable(QStringLiteral("BoxAuthProvider deallocated"));
    const std::optional<QString> token = provider->currentAccessToken();
    if (!token)
        throw unavailable(QStringLiteral("No Box access token available"));
    co_return *token;
}

QCoro::Task<void> BoxTokenProvider::refresh()
{
    const std::shared_ptr<BoxAuthProvider> provider = m_authProvider.lock();
    if (!provider)
        throw unavailable(QStringLiteral("BoxAuthProvider deallocated"));
    if (!provider->currentAccessToken())
        throw unavailable(QStringLiteral("No token available for refresh"));
    AppLogger::log(QStringLiteral("[BoxTokenProvider] Token refresh check completed"), LogLevel::Debug);
    co_return;
}

} // namespace tarnwick
