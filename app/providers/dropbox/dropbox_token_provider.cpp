#include "app/providers/dropbox/dropbox_token_provider.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"

namespace tarnwick {

namespace {

Error deallocated()
{
    return makeTarnwickError(TarnwickErrorCode::tokenUnavailable, QStringLiteral("DropboxAuthProvider deallocated"));
}

} // namespace

DropboxTokenProvider::DropboxTokenProvider(std::weak_ptr<DropboxAuthProvider> authProvider)
    : m_authProvider(std::move(authProvider))
{
}

QCoro::Task<QString> DropboxTokenProvider::accessToken()
{
    const std::shared_ptr<DropboxAuthProvider> provider = m_authProvider.lock();
    if (!provider)
        throw deallocated();
    auto preparing = provider->refreshTokenIfNeeded();
    co_await std::move(preparing);
    const std::optional<QString> token = provider->heldAccessToken();
    if (!token)
        throw makeTarnwickError(
            TarnwickErrorCode::tokenUnavailable, QStringLiteral("No Dropbox access token available"));
    co_return *token;
}

QCoro::Task<void> DropboxTokenProvider::refresh()
{
    const std::shared_ptr<DropboxAuthProvider> provider = m_authProvider.lock();
    if (!provider)
        throw deallocated();
    auto preparing = provider->refreshTokenIfNeeded();
    co_await std::move(preparing);
}

} // namespace tarnwick
