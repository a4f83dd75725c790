#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::test {

// A small HTTP proxy on 127.0.0.1 for tests: it opens CONNECT tunnels (what clients use for https addresses) and
// relays the bytes both ways, so the TLS session runs end to end through it. It can ask for a user and password,
// refuse every tunnel, or pass what the client sends at the pace of a slow link. Each connection is served on a
// thread of its own; everything stops with the object.
class ConnectProxy {
public:
    enum class Mode { tunnel, refuse };

    // `credentials` ("user:password"), when given, must come as Basic Proxy-Authorization, else 407.
    explicit ConnectProxy(Mode mode = Mode::tunnel, QByteArray credentials = {});
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // From now on what clients send goes on `pieceBytes` at a time, `interval` apart: it is read from the client at
    // that pace too, as a slow link would take it.
    void paceUploads(int pieceBytes, std::chrono::milliseconds interval);

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>", with "user:password@" when given.
    QByteArray url(const QByteArray& userInfo = {}) const;

    // The targets ("host:port") of the tunnels opened so far, and of every CONNECT asked for.
    QList<QByteArray> tunnels() const;
    QList<QByteArray> requests() const;

private:
    void acceptLoop();
    void serve(int client);
    bool admits(const QByteArray& head) const;
    void relay(int client, int upstream) const;

    Mode m_mode;
    QByteArray m_credentials;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_uploadPieceBytes { 0 };
    std::atomic<int> m_uploadIntervalMs { 0 };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<int> m_sockets;
    QList<QByteArray> m_tunnels;
    QList<QByteArray> m_requests;
};

} // namespace tarnwick::test
