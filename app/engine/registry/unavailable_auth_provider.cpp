#include "app/engine/registry/unavailable_auth_provider.h"

#include "app/engine/errors/make_tarnwick_error.h"

namespace tarnwick {

UnavailableAuthProvider::UnavailableAuthProvider(StorageProviderIdentifier provider)
    : m_provider(provider)
{
}

Error UnavailableAuthProvider::unavailableError(StorageProviderIdentifier provider)
{
    return makeTarnwickError(TarnwickErrorCode::notImplemented,
        provider.displayName() + QStringLiteral(" is not available in this version of Tarnwick."));
}

Error UnavailableAuthProvider::invalidTypeError(StorageProviderIdentifier provider)
{
    return makeTarnwickError(
        TarnwickErrorCode::badRequest, QStringLiteral("Invalid auth provider type for ") + provider.displayName());
}

QCoro::Task<bool> UnavailableAuthProvider::isSignedIn()
{
    co_return false;
}

QCoro::Task<std::optional<QString>> UnavailableAuthProvider::userDisplayName()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UnavailableAuthProvider::userEmail()
{
    co_return std::nullopt;
}

QCoro::Task<void> UnavailableAuthProvider::signIn()
{
    throw unavailableError(m_provider);
    co_return;
}

QCoro::Task<void> UnavailableAuthProvider::signOut()
{
    co_return;
}

QCoro::Task<std::shared_ptr<TokenProvider>> UnavailableAuthProvider::tokenProvider()
{
    co_return std::shared_ptr<TokenProvider>();
}

QCoro::Task<std::optional<QString>> UnavailableAuthProvider::accessToken()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UnavailableAuthProvider::vaultUID()
{
    co_return std::nullopt;
}

QCoro::Task<void> UnavailableAuthProvider::refreshTokenIfNeeded()
{
    throw makeTarnwickError(
        TarnwickErrorCode::unauthorized, m_provider.displayName() + QStringLiteral(" is not signed in"));
    co_return;
}

} // namespace tarnwick
