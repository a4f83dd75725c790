#include "app/providers/google_drive/google_sign_in_token_provider.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "core/clock.h"

namespace tarnwick {

namespace {

Error tokenError(const QString& message)
{
    return makeTarnwickError(TarnwickErrorCode::tokenUnavailable, message);
}

bool needsRefresh(const GoogleAuthService* service)
{
    if (!service || !service->signedInUser())
        return true;
    const std::optional<QDateTime>& expiry = service->signedInUser()->accessTokenExpiry;
    if (!expiry)
        return true;
    return Clock::shared().now().addSecs(GoogleSignInTokenProvider::refreshMarginSeconds) > *expiry;
}

} // namespace

GoogleSignInTokenProvider::GoogleSignInTokenProvider(std::weak_ptr<GoogleAuthService> service)
    : m_service(std::move(service))
{
}

QCoro::Task<QString> GoogleSignInTokenProvider::accessToken()
{
    if (needsRefresh(m_service.lock().get())) {
        std::shared_ptr<GoogleAuthService> service = m_service.lock();
        if (!service)
            throw tokenError(QStringLiteral("AuthService deallocated"));
        auto refreshing = service->refreshTokens();
        co_await std::move(refreshing);
    }
    const std::shared_ptr<GoogleAuthService> service = m_service.lock();
    if (!service || !service->signedInUser())
        throw tokenError(QStringLiteral("No access token available"));
    co_return service->signedInUser()->accessToken;
}

QCoro::Task<void> GoogleSignInTokenProvider::refresh()
{
    std::shared_ptr<GoogleAuthService> service = m_service.lock();
    if (!service)
        throw tokenError(QStringLiteral("AuthService deallocated"));
    auto refreshing = service->refreshTokens();
    co_await std::move(refreshing);
}

} // namespace tarnwick
