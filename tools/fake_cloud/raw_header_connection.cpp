#include "tools/fake_cloud/raw_header_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

namespace tarnwick::fakecloud {

namespace {

int milliseconds(time_t seconds, time_t microseconds)
{
    const long long total = static_cast<long long>(seconds) * 1000 + microseconds / 1000;
    return static_cast<int>(std::clamp<long long>(total, 0, INT_MAX));
}

// Whether the socket has something to read (or was closed) within `timeoutMs`.
bool waitFor(socket_t socket, short events, int timeoutMs)
{
    pollfd entry { socket, events, 0 };
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

void setNonBlocking(socket_t socket, bool nonBlocking)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    ::fcntl(socket, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

void addressOf(socket_t socket, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    const int status = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (status != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// The byte transport under the HTTP stream: a socket, or TLS over one.
class Channel {
public:
    Channel(socket_t socket, const RawHeaderConnection::Timeouts& timeouts, SSL* ssl)
        : m_socket(socket)
        , m_readTimeoutMs(milliseconds(timeouts.readSeconds, timeouts.readMicroseconds))
        , m_writeTimeoutMs(milliseconds(timeouts.writeSeconds, timeouts.writeMicroseconds))
        , m_ssl(ssl)
    {
    }

    socket_t socket() const { return m_socket; }
    SSL* ssl() const { return m_ssl; }
    bool hasPending() const { return m_ssl && SSL_pending(m_ssl) > 0; }
    bool readable() const { return hasPending() || waitFor(m_socket, POLLIN, m_readTimeoutMs); }
    bool writable() const { return waitFor(m_socket, POLLOUT, m_writeTimeoutMs); }

    // Up to `size` bytes; 0 at the end of the connection, -1 on a failure or a time-out.
    ssize_t receive(char* data, size_t size) const
    {
        if (!m_ssl) {
            if (!readable())
                return -1;
            for (;;) {
                const ssize_t got = ::recv(m_socket, data, size, 0);
                if (got < 0 && errno == EINTR)
                    continue;
                return got;
            }
        }
        const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (!readable())
                return -1;
            const int got = SSL_read(m_ssl, data, length);
            if (got > 0)
                return got;
            const int error = SSL_get_error(m_ssl, got);
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error != SSL_ERROR_WANT_READ)
                return -1;
        }
        return -1;
    }

    ssize_t send(const char* data, size_t size) const
    {
        if (!writable())
            return -1;
        if (!m_ssl) {
            for (;;) {
                const ssize_t sent = ::send(m_socket, data, size, MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR)
                    continue;
                return sent;
            }
        }
        const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const int sent = SSL_write(m_ssl, data, length);
            if (sent > 0)
                return sent;
            if (SSL_get_error(m_ssl, sent) != SSL_ERROR_WANT_WRITE || !writable())
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

private:
    socket_t m_socket;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    SSL* m_ssl;
};

// Bytes read from the connection and not yet handed to the library; they outlive one request's stream.
struct ReadAhead {
    static constexpr size_t capacity = 4096;
    char data[capacity];
    size_t begin = 0;
    size_t end = 0;

    bool empty() const { return begin == end; }
};

// One request's view of the connection. The request line and the header lines go through the rewrite; everything
// after the empty line that ends them passes unchanged.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(const Channel& channel, ReadAhead& ahead)
        : m_channel(channel)
        , m_ahead(ahead)
    {
    }

    bool is_readable() const override { return !m_ahead.empty() || m_escape > 0 || m_channel.readable(); }
    bool is_writable() const override { return m_channel.writable(); }

    ssize_t read(char* data, size_t size) override
    {
        if (size == 0)
            return 0;
        if (m_part == Part::body && m_escape == 0)
            return readRaw(data, size);
        size_t written = 0;
        while (written < size) {
            if (m_escape > 0) {
                data[written++] = m_escape == 2 ? '2' : '5';
                --m_escape;
                continue;
            }
            if (m_part == Part::body || (written > 0 && m_ahead.empty()))
                break;
            char byte = 0;
            const ssize_t got = readRaw(&byte, 1);
            if (got <= 0)
                return written > 0 ? static_cast<ssize_t>(written) : got;
            data[written++] = byte;
            follow(byte);
        }
        return static_cast<ssize_t>(written);
    }

    ssize_t write(const char* data, size_t size) override { return m_channel.send(data, size); }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        addressOf(m_channel.socket(), true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        addressOf(m_channel.socket(), false, ip, port);
    }
    socket_t socket() const override { return m_channel.socket(); }

private:
    enum class Part { requestLine, headerName, headerValue, body };

    // Keeps track of where in the head the byte just handed over stands.
    void follow(char byte)
    {
        if (byte == '\n') {
            m_part = m_part != Part::requestLine && m_lineEmpty ? Part::body : Part::headerName;
            m_lineEmpty = true;
            return;
        }
        if (byte != '\r')
            m_lineEmpty = false;
        if (m_part == Part::headerName && byte == ':')
            m_part = Part::headerValue;
        else if (m_part == Part::headerValue && byte == '%')
            m_escape = 2;
    }

    ssize_t readRaw(char* data, size_t size)
    {
        if (m_ahead.empty()) {
            if (size >= ReadAhead::capacity)
                return m_channel.receive(data, size);
            const ssize_t got = m_channel.receive(m_ahead.data, ReadAhead::capacity);
            if (got <= 0)
                return got;
            m_ahead.begin = 0;
            m_ahead.end = static_cast<size_t>(got);
        }
        const size_t count = std::min(size, m_ahead.end - m_ahead.begin);
        std::copy_n(m_ahead.data + m_ahead.begin, count, data);
        m_ahead.begin += count;
        return static_cast<ssize_t>(count);
    }

    const Channel& m_channel;
    ReadAhead& m_ahead;
    Part m_part = Part::requestLine;
    bool m_lineEmpty = true;
    int m_escape = 0;
};

// Waits for the next request on a kept-alive connection, in short steps so that a closing listener is noticed.
bool nextRequestArrives(
    const Channel& channel, const ReadAhead& ahead, const std::atomic<socket_t>& listener, time_t keepAliveSeconds)
{
    if (!ahead.empty() || channel.hasPending())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keepAliveSeconds);
    while (listener != INVALID_SOCKET) {
        if (waitFor(channel.socket(), POLLIN, 10))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
    return false;
}

bool serveRequests(const Channel& channel, const std::atomic<socket_t>& listener,
    const RawHeaderConnection::Timeouts& timeouts, const RawHeaderConnection::ServeRequest& serve)
{
    ReadAhead ahead;
    bool outcome = false;
    for (size_t left = timeouts.keepAliveMaxCount; left > 0; --left) {
        if (!nextRequestArrives(channel, ahead, listener, timeouts.keepAliveSeconds))
            break;
        RequestStream stream(channel, ahead);
        bool closed = false;
        outcome = serve(stream, left == 1, closed, channel.ssl());
        if (!outcome || closed)
            break;
    }
    return outcome;
}

void closeSocket(socket_t socket)
{
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// The server side of the TLS handshake, bounded by the read time-out; null when it fails.
SSL* acceptTls(socket_t socket, SSL_CTX* context, const RawHeaderConnection::Timeouts& timeouts)
{
    SSL* ssl = SSL_new(context);
    if (!ssl)
        return nullptr;
    setNonBlocking(socket, true);
    SSL_set_fd(ssl, socket);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeouts.readSeconds)
        + std::chrono::microseconds(timeouts.readMicroseconds);
    bool accepted = false;
    for (;;) {
        const int result = SSL_accept(ssl);
        if (result == 1) {
            accepted = true;
            break;
        }
        const int error = SSL_get_error(ssl, result);
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || left.count() <= 0)
            break;
        if (!waitFor(socket, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left.count())))
            break;
    }
    setNonBlocking(socket, false);
    if (!accepted) {
        ERR_clear_error();
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

} // namespace

bool RawHeaderConnection::servePlain(
    socket_t socket, const std::atomic<socket_t>& listener, const Timeouts& timeouts, const ServeRequest& serve)
{
    const bool outcome = serveRequests(Channel(socket, timeouts, nullptr), listener, timeouts, serve);
    closeSocket(socket);
    return outcome;
}

bool RawHeaderConnection::serveTls(socket_t socket, SSL_CTX* context, const std::atomic<socket_t>& listener,
    const Timeouts& timeouts, const ServeRequest& serve)
{
    bool outcome = false;
    if (SSL* ssl = acceptTls(socket, context, timeouts)) {
        outcome = serveRequests(Channel(socket, timeouts, ssl), listener, timeouts, serve);
        // A connection that ended in good order says so; a broken one is only dropped.
        if (outcome)
            SSL_shutdown(ssl);
        ERR_clear_error();
        SSL_free(ssl);
    }
    closeSocket(socket);
    return outcome;
}

} // namespace tarnwick::fakecloud
