#include "core/platform/provider_network.h"

#include "core/error.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_transport.h"

#include <atomic>

namespace tarnwick {

namespace {

std::atomic<ProviderTransport*> installedTransport { nullptr };

} // namespace

ProviderRequest ProviderNetwork::request(QUrl url, QByteArray method)
{
    ProviderRequest request(url, std::move(method));
    request.setTrustedAuthorities(Endpoints::shared().trustedAuthoritiesPemFor(url));
    return request;
}

QCoro::Task<HttpReply> ProviderNetwork::send(ProviderRequest request, CancellationToken cancellation)
{
    ProviderTransport* const transport = installedTransport.load();
    if (!transport)
        throw Error(QStringLiteral("Tarnwick.ProviderNetwork"), 1,
            QStringLiteral("No transfer layer is installed for requests to the cloud providers"));
    auto sending = transport->send(std::move(request), std::move(cancellation));
    HttpReply reply = co_await std::move(sending);
    co_return reply;
}

void ProviderNetwork::setTransport(ProviderTransport* transport)
{
    installedTransport.store(transport);
}

ProviderTransport* ProviderNetwork::transport()
{
    return installedTransport.load();
}

} // namespace tarnwick
