#include "app/services/network/transfer_sockets.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {

namespace {

QByteArray connectionKey(int localPort, const char* peerAddress, int peerPort)
{
    QByteArray key = QByteArray::number(localPort);
    key.append(' ').append(peerAddress).append(' ').append(QByteArray::number(peerPort));
    return key;
}

// "local port, peer address, peer port" of `socket`, the address numeric as libcurl writes it; empty while it is not
// connected.
QByteArray connectionOf(int socket)
{
    sockaddr_storage local {};
    sockaddr_storage peer {};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return {};
    char address[INET6_ADDRSTRLEN] = {};
    int localPort = 0;
    int peerPort = 0;
    if (peer.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(peer);
        ::inet_ntop(AF_INET, &ipv4.sin_addr, address, sizeof address);
        peerPort = ntohs(ipv4.sin_port);
        localPort = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(peer);
        ::inet_ntop(AF_INET6, &ipv6.sin6_addr, address, sizeof address);
        peerPort = ntohs(ipv6.sin6_port);
        localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    } else {
        return {};
    }
    return connectionKey(localPort, address, peerPort);
}

} // namespace

struct TransferSocketCallbacks {
    static curl_socket_t open(void* sockets, curlsocktype, curl_sockaddr* address)
    {
        const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket < 0)
            return CURL_SOCKET_BAD;
        static_cast<TransferSockets*>(sockets)->adopt(socket);
        return socket;
    }

    static int close(void* sockets, curl_socket_t socket)
    {
        static_cast<TransferSockets*>(sockets)->release(socket);
        return ::close(socket);
    }
};

void TransferSockets::serve(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &TransferSocketCallbacks::open);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &TransferSocketCallbacks::close);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

int TransferSockets::find(const char* peerAddress, int peerPort, int localPort)
{
    const QByteArray wanted = connectionKey(localPort, peerAddress, peerPort);
    const std::lock_guard lock(m_mutex);
    for (auto& [socket, connection] : m_open) {
        if (connection.isEmpty())
            connection = connectionOf(socket);
        if (connection == wanted)
            return socket;
    }
    return -1;
}

std::optional<qint64> TransferSockets::unacknowledgedBytes(int socket)
{
    int queued = 0;
    if (::ioctl(socket, TIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    return queued;
}

void TransferSockets::adopt(int socket)
{
    const std::lock_guard lock(m_mutex);
    m_open.insert_or_assign(socket, QByteArray());
}

void TransferSockets::release(int socket)
{
    const std::lock_guard lock(m_mutex);
    m_open.erase(socket);
}

} // namespace tarnwick
