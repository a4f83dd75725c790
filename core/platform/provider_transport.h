#pragma once

#include "core/cancellation_token.h"
#include "core/platform/http_reply.h"
#include "core/platform/provider_request.h"

#include <QCoroTask>

namespace tarnwick {

// What sends a provider request: the application's transfer layer, installed once at start-up through
// ProviderNetwork::setTransport().
class ProviderTransport {
public:
    virtual ~ProviderTransport() = default;

    // Any HTTP answer is returned, whatever its status. A request that got no HTTP answer throws the transport's
    // error; so does one that `cancellation` ended, and one whose body or sink failed throws that failure.
    virtual QCoro::Task<HttpReply> send(ProviderRequest request, CancellationToken cancellation) = 0;
};

} // namespace tarnwick
