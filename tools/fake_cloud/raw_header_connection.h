#pragma once

#include <httplib.h>

#include <atomic>
#include <ctime>
#include <functional>

namespace tarnwick::fakecloud {

// One accepted connection, served request after request the way the HTTP library serves it, except for one thing:
// the library percent-decodes every request header value ("a%20b" becomes "a b"), which no real server does and
// which would hide a client that escapes its header values wrongly. Here each "%" inside a header value reaches the
// library as "%25", so that its decoding gives back exactly the bytes the client sent.
class RawHeaderConnection {
public:
    struct Timeouts {
        time_t readSeconds = 5;
        time_t readMicroseconds = 0;
        time_t writeSeconds = 5;
        time_t writeMicroseconds = 0;
        time_t keepAliveSeconds = 5;
        size_t keepAliveMaxCount = 5;
    };

    // Serves one request from `stream`: the library's request processing. `ssl` is null on a plain connection.
    using ServeRequest
        = std::function<bool(httplib::Stream& stream, bool closeConnection, bool& connectionClosed, SSL* ssl)>;

    // Serves a plain connection until it ends, the keep-alive limit is reached or the listener closes; then closes
    // the socket. Answers the outcome of the last request.
    static bool servePlain(
        socket_t socket, const std::atomic<socket_t>& listener, const Timeouts& timeouts, const ServeRequest& serve);
    // The same behind a TLS handshake with `context`.
    static bool serveTls(socket_t socket, SSL_CTX* context, const std::atomic<socket_t>& listener,
        const Timeouts& timeouts, const ServeRequest& serve);
};

} // namespace tarnwick::fakecloud
