#pragma once

#include "app/services/errors/network_request_error.h"

#include <QString>

#include <optional>

namespace tarnwick {

// What is known about a transfer that ended without an answer.
struct TransferFailureFacts {
    // libcurl's result code and its message.
    int curlCode = 0;
    QString curlMessage;
    // The system's error number of the last network call, 0 when none.
    long systemError = 0;
    // The proxy the request went through, by its display name; nothing when it went direct.
    std::optional<QString> proxy;
    // The status the proxy answered the tunnel request with; 0 when there was no such answer.
    long proxyConnectStatus = 0;
    // Whether the request needed a tunnel through the proxy (an https address) and had to open it itself (it did not
    // reuse a kept connection, whose tunnel was already open).
    bool openedTunnel = false;
};

// The NetworkRequestError of a transfer that got no answer, in the terms the rest of the application reads: a host
// that cannot be found or reached, a lost connection, a time-out, a refused certificate. When the request went
// through a proxy and the proxy is what failed (cannot be found or reached, refused the tunnel, asked for
// credentials, closed the connection before the tunnel was open), the error is a proxy failure that names the
// proxy, never a lost network.
class TransferFailure {
public:
    TransferFailure() = delete;

    static NetworkRequestError fromCurl(const TransferFailureFacts& facts);
    // No byte moved for the request's transfer time-out.
    static NetworkRequestError stalled();
    static NetworkRequestError cancelled();
};

} // namespace tarnwick
