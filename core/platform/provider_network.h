#pragma once

#include "core/cancellation_token.h"
#include "core/platform/http_reply.h"
#include "core/platform/provider_request.h"

#include <QCoroTask>
#include <QUrl>

namespace tarnwick {

class ProviderTransport;

// The one way to reach a provider host.
//
// Every request to a cloud provider (API, upload, download, OAuth and token-exchange hosts) is built here, so that
// the trust of the Endpoints table applies to all of them: a test CA named by TARNWICK_ENDPOINTS is trusted for the
// table's hosts, and nowhere else. Every one is sent here too, through the transfer layer the program installed.
class ProviderNetwork {
public:
    // A request to `url` carrying the Endpoints table's trust for that host, with the default transfer time-out.
    // Throws EndpointsError when the endpoints file named by the environment cannot be used.
    static ProviderRequest request(QUrl url, QByteArray method = "GET");

    // Sends `request` through the installed transport. Any HTTP answer is returned whatever its status; a request
    // without an HTTP answer throws the transport's error. Throws Error when no transport is installed.
    static QCoro::Task<HttpReply> send(ProviderRequest request, CancellationToken cancellation = {});

    // The transport every send() goes through; the program installs it before the first request and keeps it.
    static void setTransport(ProviderTransport* transport);
    static ProviderTransport* transport();
};

} // namespace tarnwick
