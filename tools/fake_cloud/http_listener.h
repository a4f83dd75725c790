#pragma once

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tarnwick::fakecloud {

class Router;
class TlsIdentity;
class WorkerPool;

// One loopback listener of one virtual host, plain HTTP or TLS. Every request goes to the shared router.
class HttpListener {
public:
    // `identity` null: plain HTTP.
    HttpListener(std::string hostName, const Router& router, WorkerPool& pool, const TlsIdentity* identity);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port); returns the port, or -1 when it cannot be bound (bindError() says
    // why). A port another process listens on is never shared.
    int bind(int port);
    const std::string& bindError() const { return m_bindError; }
    // Serves on a thread of its own until stop(); returns once the server takes requests.
    void start();
    // Stops accepting; join() then waits until the requests in progress are done.
    void requestStop();
    void join();
    void stop();

    const std::string& hostName() const { return m_hostName; }
    int port() const { return m_port; }
    bool isTls() const { return m_tls; }
    // scheme://127.0.0.1:port
    std::string baseUrl() const;

private:
    void installHandlers();

    std::string m_hostName;
    const Router& m_router;
    bool m_tls;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = -1;
    std::string m_bindError;
    std::thread m_thread;
};

} // namespace tarnwick::fakecloud
