#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tarnwick::test {

namespace {

bool sendAll(int socket, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendAll(int socket, const QByteArray& bytes)
{
    return sendAll(socket, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The request head up to its blank line; empty when the client went away first.
QByteArray readHead(int socket)
{
    QByteArray head;
    char byte = 0;
    while (!head.endsWith("\r\n\r\n") && head.size() < 64 * 1024) {
        if (::recv(socket, &byte, 1, 0) != 1)
            return {};
        head.append(byte);
    }
    return head;
}

int connectTo(const QByteArray& target)
{
    const qsizetype colon = target.lastIndexOf(':');
    if (colon <= 0)
        return -1;
    QByteArray host = target.left(colon);
    if (host == "localhost")
        host = "127.0.0.1";
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target.mid(colon + 1).toInt()));
    if (::inet_pton(AF_INET, host.constData(), &address.sin_addr) != 1)
        return -1;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return socket;
    if (socket >= 0)
        ::close(socket);
    return -1;
}

} // namespace

void ConnectProxy::paceUploads(int pieceBytes, std::chrono::milliseconds interval)
{
    m_uploadPieceBytes = pieceBytes;
    m_uploadIntervalMs = static_cast<int>(interval.count());
}

// Copies bytes both ways until either side closes; the client's at the upload pace, when there is one.
void ConnectProxy::relay(int client, int upstream) const
{
    char buffer[64 * 1024];
    pollfd sockets[2] = { { client, POLLIN, 0 }, { upstream, POLLIN, 0 } };
    for (;;) {
        if (::poll(sockets, 2, -1) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!(sockets[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int piece = i == 0 ? m_uploadPieceBytes.load() : 0;
            const size_t capacity
                = piece > 0 ? std::min<size_t>(sizeof buffer, static_cast<size_t>(piece)) : sizeof buffer;
            const ssize_t got = ::recv(sockets[i].fd, buffer, capacity, 0);
            if (got <= 0 || !sendAll(sockets[1 - i].fd, buffer, static_cast<size_t>(got)))
                return;
            if (piece > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_uploadIntervalMs.load()));
        }
    }
}

ConnectProxy::ConnectProxy(Mode mode, QByteArray credentials)
    : m_mode(mode)
    , m_credentials(std::move(credentials))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test proxy cannot listen");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy()
{
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listener);
    {
        const std::lock_guard lock(m_mutex);
        for (const int socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& worker : m_workers)
        worker.join();
    for (const int socket : m_sockets)
        ::close(socket);
}

QByteArray ConnectProxy::url(const QByteArray& userInfo) const
{
    return "http://" + (userInfo.isEmpty() ? QByteArray() : userInfo + '@') + "127.0.0.1:" + QByteArray::number(m_port);
}

QList<QByteArray> ConnectProxy::tunnels() const
{
    const std::lock_guard lock(m_mutex);
    return m_tunnels;
}

QList<QByteArray> ConnectProxy::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

void ConnectProxy::acceptLoop()
{
    while (!m_stopping) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const std::lock_guard lock(m_mutex);
        m_sockets.push_back(client);
        m_workers.emplace_back([this, client] { serve(client); });
    }
}

bool ConnectProxy::admits(const QByteArray& head) const
{
    if (m_credentials.isEmpty())
        return true;
    const QByteArray expected = "proxy-authorization: basic " + m_credentials.toBase64().toLower();
    for (const QByteArray& line : head.split('\n')) {
        if (line.trimmed().toLower() == expected)
            return true;
    }
    return false;
}

void ConnectProxy::serve(int client)
{
    const QByteArray head = readHead(client);
    const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
    if (requestLine.size() < 2 || requestLine.first() != "CONNECT") {
        sendAll(client, "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const QByteArray target = requestLine.at(1);
    {
        const std::lock_guard lock(m_mutex);
        m_requests.append(target);
    }
    if (m_mode == Mode::refuse) {
        sendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (!admits(head)) {
        sendAll(client,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const int upstream = connectTo(target);
    if (upstream < 0) {
        sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_tunnels.append(target);
        m_sockets.push_back(upstream);
    }
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
        relay(client, upstream);
    ::shutdown(upstream, SHUT_RDWR);
    ::shutdown(client, SHUT_RDWR);
}

} // namespace tarnwick::test
