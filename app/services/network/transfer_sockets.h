#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <map>
#include <mutex>
#include <optional>

typedef void CURL;

namespace tarnwick {

// The sockets of the transfer engine's connections. libcurl opens and closes them through this object, so that a
// request can find the one its connection uses (libcurl names none while a transfer runs, and a kept connection
// was opened by an earlier request) and ask how much of what it wrote the peer has yet to take.
class TransferSockets {
public:
    TransferSockets() = default;
    TransferSockets(const TransferSockets&) = delete;
    TransferSockets& operator=(const TransferSockets&) = delete;

    // libcurl opens and closes the connections of `handle` here; this object outlives every one of them.
    void serve(CURL* handle);

    // The socket connected from local port `localPort` to `peerAddress` (numeric) port `peerPort`; -1 when none.
    int find(const char* peerAddress, int peerPort, int localPort);

    // The bytes written to `socket` that the peer has not acknowledged yet; nothing when the system cannot tell.
    static std::optional<qint64> unacknowledgedBytes(int socket);

private:
    friend struct TransferSocketCallbacks;

    void adopt(int socket);
    void release(int socket);

    std::mutex m_mutex;
    // Each open socket with the "local port, peer address, peer port" of its connection, once it is connected.
    std::map<int, QByteArray> m_open;
};

} // namespace tarnwick
