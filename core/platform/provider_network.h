#pragma once

#include <QNetworkRequest>
#include <QUrl>

class QNetworkAccessManager;

namespace tarnwick {

// The one way to reach a provider host.
//
// Every request to a cloud provider (API, upload, OAuth and token-exchange hosts) is built here, so that the TLS
// configuration of the Endpoints table applies to all of them: a test CA named by TARNWICK_ENDPOINTS is trusted for
// the table's hosts, and nowhere else. A QNetworkAccessManager is bound to the thread that created it, so each thread
// gets its own, released when the thread finishes.
class ProviderNetwork {
public:
    // The calling thread's network manager.
    static QNetworkAccessManager& session();

    // A request to `url` carrying the Endpoints table's TLS configuration for that host. Redirects are not followed:
    // provider protocols answer 3xx codes (Drive's 308) that callers read themselves. Throws EndpointsError when the
    // endpoints file named by the environment cannot be used.
    static QNetworkRequest request(const QUrl& url);
};

} // namespace tarnwick
