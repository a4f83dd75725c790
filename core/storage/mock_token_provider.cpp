#include "core/storage/mock_token_provider.h"

namespace tarnwick {

QCoro::Task<QString> MockTokenProvider::accessToken()
{
    co_return placeholderToken;
}

QCoro::Task<void> MockTokenProvider::refresh()
{
    co_return;
}

} // namespace tarnwick
