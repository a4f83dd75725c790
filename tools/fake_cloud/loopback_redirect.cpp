#include "tools/fake_cloud/loopback_redirect.h"

namespace tarnwick::fakecloud {

bool isLoopbackRedirect(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("http") && url.port() > 0
        && (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("::1")
            || url.host() == QLatin1String("localhost"))
        && !url.hasFragment();
}

} // namespace tarnwick::fakecloud
