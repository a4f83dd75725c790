#include "tools/fake_cloud/http_listener.h"

#include "tools/fake_cloud/exchange.h"
#include "tools/fake_cloud/raw_header_connection.h"
#include "tools/fake_cloud/request_counters.h"
#include "tools/fake_cloud/router.h"
#include "tools/fake_cloud/tls_identity.h"
#include "tools/fake_cloud/worker_pool.h"

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <type_traits>

namespace tarnwick::fakecloud {

namespace {

constexpr const char* loopback = "127.0.0.1";

// The library listens with a backlog of 5; many parallel uploads connect at once. Its connections are served
// through RawHeaderConnection, which keeps request header values as the client sent them.
template <class Base> class TunedServer final : public Base {
public:
    using Base::Base;
    void raiseBacklog() { ::listen(this->svr_sock_, 1024); }

private:
    bool process_and_close_socket(socket_t socket) override
    {
        const RawHeaderConnection::Timeouts timeouts { this->read_timeout_sec_, this->read_timeout_usec_,
            this->write_timeout_sec_, this->write_timeout_usec_, this->keep_alive_timeout_sec_,
            this->keep_alive_max_count_ };
        const RawHeaderConnection::ServeRequest serve
            = [this](httplib::Stream& stream, bool closeConnection, bool& connectionClosed, SSL* ssl) {
                  return this->process_request(stream, closeConnection, connectionClosed,
                      [ssl](httplib::Request& request) { request.ssl = ssl; });
              };
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>)
            return RawHeaderConnection::serveTls(socket, this->ssl_context(), this->svr_sock_, timeouts, serve);
        else
            return RawHeaderConnection::servePlain(socket, this->svr_sock_, timeouts, serve);
    }
};

// `counters` null: the listener's connections are not counted.
template <class Server> void configure(Server& server, WorkerPool& pool, RequestCounters* counters, std::string host)
{
    server.new_task_queue = [&pool, counters, host] {
        if (!counters)
            return pool.queueForServer().release();
        return pool.queueForServer([counters, host] { counters->countConnection(host); }).release();
    };
    // The library's default adds SO_REUSEPORT, with which a second fake could listen on a port in use and take half
    // of its requests. SO_REUSEADDR alone still lets a restarted fake take its old ports back.
    server.set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(10000);
    server.set_keep_alive_timeout(10);
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    server.set_payload_max_length(std::numeric_limits<size_t>::max());
}

// The library would cut any response to a "Range" header after the handler answered, without checking the range
// against the length and without the status that goes with it. The routes that serve ranges read the header
// themselves; for the library the request asks for no range. The request is the server's own non-const object for
// the duration of the handler.
void forgetRanges(const httplib::Request& request)
{
    const_cast<httplib::Request&>(request).ranges.clear();
}

// Two things the library does on its own are undone here, so that every body reaches the routes as it came:
// - it reads a request body for POST, PUT, PATCH and DELETE only: the body of an OPTIONS request (Box's upload
//   pre-flight carries one) would stay in the connection and be taken for the next request;
// - it parses multipart/form-data bodies (Box's uploads) itself and hands a plain body reader nothing.
// Such a request goes through the library as a POST and gets its method back before it is routed; its Content-Type
// stays hidden from the library, and Exchange answers it.
constexpr const char* originalMethodHeader = "X-Tarnwick-Fake-Cloud-Method";
constexpr const char* originalTypeHeader = Exchange::hiddenContentTypeHeader;

httplib::Server::HandlerResponse hideFromLibrary(const httplib::Request& request, httplib::Response&)
{
    auto& mutableRequest = const_cast<httplib::Request&>(request);
    mutableRequest.headers.erase(originalMethodHeader);
    mutableRequest.headers.erase(originalTypeHeader);
    if (request.method == "OPTIONS") {
        mutableRequest.method = "POST";
        mutableRequest.headers.emplace(originalMethodHeader, "OPTIONS");
    }
    if (request.is_multipart_form_data()) {
        const std::string type = request.get_header_value("Content-Type");
        mutableRequest.headers.erase("Content-Type");
        mutableRequest.headers.emplace("Content-Type", "application/octet-stream");
        mutableRequest.headers.emplace(originalTypeHeader, type);
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void restoreMethod(const httplib::Request& request)
{
    auto& mutableRequest = const_cast<httplib::Request&>(request);
    if (request.has_header(originalMethodHeader)) {
        mutableRequest.method = request.get_header_value(originalMethodHeader);
        mutableRequest.headers.erase(originalMethodHeader);
    }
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
        configure(*server, pool, router.isExempt(m_hostName) ? nullptr : &router.counters(), m_hostName);
        m_server = std::move(server);
    } else {
        auto server = std::make_unique<TunedServer<httplib::Server>>();
        configure(*server, pool, router.isExempt(m_hostName) ? nullptr : &router.counters(), m_hostName);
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
        forgetRanges(request);
        restoreMethod(request);
        Exchange exchange(request, response, nullptr, m_hostName, baseUrl());
        m_router.dispatch(exchange);
    };
    const auto withBody
        = [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
              forgetRanges(request);
              restoreMethod(request);
              Exchange exchange(request, response, &reader, m_hostName, baseUrl());
              m_router.dispatch(exchange);
          };
    const std::string any = ".*";
    m_server->Get(any, plain);
    m_server->Post(any, withBody);
    m_server->Put(any, withBody);
    m_server->Patch(any, withBody);
    m_server->Delete(any, withBody);
    m_server->set_pre_routing_handler(hideFromLibrary);
}

int HttpListener::bind(int port)
{
    errno = 0;
    if (port == 0) {
        m_port = m_server->bind_to_any_port(loopback);
    } else {
        m_port = m_server->bind_to_port(loopback, port) ? port : -1;
    }
    if (m_port <= 0) {
        m_bindError = errno != 0 ? std::strerror(errno) : "cannot bind";
        m_port = -1;
        return -1;
    }
    if (m_tls)
        static_cast<TunedServer<httplib::SSLServer>&>(*m_server).raiseBacklog();
    else
        static_cast<TunedServer<httplib::Server>&>(*m_server).raiseBacklog();
    return m_port;
}

void HttpListener::start()
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([this, finished] {
        m_server->listen_after_bind();
        *finished = true;
    });
    // The server ignores a stop request until its loop runs; waiting for it here means requestStop() always works.
    while (!m_server->is_running() && !*finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
