#include "tools/fake_cloud/http_listener.h"

#include "tools/fake_cloud/exchange.h"
#include "tools/fake_cloud/router.h"
#include "tools/fake_cloud/tls_identity.h"
#include "tools/fake_cloud/worker_pool.h"

#include <httplib.h>

#include <sys/socket.h>

namespace tarnwick::fakecloud {

namespace {

constexpr const char* loopback = "127.0.0.1";

// The library listens with a backlog of 5; many parallel uploads connect at once.
template <class Base> class TunedServer final : public Base {
public:
    using Base::Base;
    void raiseBacklog() { ::listen(this->svr_sock_, 1024); }
};

template <class Server> void configure(Server& server, WorkerPool& pool)
{
    server.new_task_queue = [&pool] { return pool.queueForServer().release(); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(10000);
    server.set_keep_alive_timeout(10);
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    server.set_payload_max_length(std::numeric_limits<size_t>::max());
}

} // namespace

HttpListener::HttpListener(std::string hostName, const Router& router, WorkerPool& pool, const TlsIdentity* identity)
    : m_hostName(std::move(hostName))
    , m_router(router)
    , m_tls(identity != nullptr)
{
    if (identity) {
        auto server
            = std::make_unique<TunedServer<httplib::SSLServer>>(identity->certificate(), identity->privateKey());
        configure(*server, pool);
        m_server = std::move(server);
    } else {
        auto server = std::make_unique<TunedServer<httplib::Server>>();
        configure(*server, pool);
        m_server = std::move(server);
    }
    installHandlers();
}

HttpListener::~HttpListener()
{
    stop();
}

void HttpListener::installHandlers()
{
    const auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        Exchange exchange(request, response, nullptr, m_hostName, baseUrl());
        m_router.dispatch(exchange);
    };
    const auto withBody
        = [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
              Exchange exchange(request, response, &reader, m_hostName, baseUrl());
              m_router.dispatch(exchange);
          };
    const std::string any = ".*";
    m_server->Get(any, plain);
    m_server->Post(any, withBody);
    m_server->Put(any, withBody);
    m_server->Patch(any, withBody);
    m_server->Delete(any, withBody);
}

int HttpListener::bind(int port)
{
    if (port == 0) {
        m_port = m_server->bind_to_any_port(loopback);
    } else {
        m_port = m_server->bind_to_port(loopback, port) ? port : -1;
    }
    if (m_port <= 0)
        return -1;
    if (m_tls)
        static_cast<TunedServer<httplib::SSLServer>&>(*m_server).raiseBacklog();
    else
        static_cast<TunedServer<httplib::Server>&>(*m_server).raiseBacklog();
    return m_port;
}

void HttpListener::start()
{
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

void HttpListener::requestStop()
{
    if (m_thread.joinable())
        m_server->stop();
}

void HttpListener::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void HttpListener::stop()
{
    requestStop();
    join();
}

std::string HttpListener::baseUrl() const
{
    return std::string(m_tls ? "https://" : "http://") + loopback + ":" + std::to_string(m_port);
}

} // namespace tarnwick::fakecloud
