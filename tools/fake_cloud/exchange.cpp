#include "tools/fake_cloud/exchange.h"

#include "tools/fake_cloud/form_body.h"

#include "tools/fake_cloud/connection_reset.h"
#include "tools/fake_cloud/decimal_number.h"

#include <QJsonDocument>

#include <strings.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::fakecloud {

Exchange::Exchange(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader,
    std::string host, std::string baseUrl)
    : m_request(request)
    , m_response(response)
    , m_reader(reader)
    , m_host(std::move(host))
    , m_baseUrl(std::move(baseUrl))
{
    // The HTTP server marks an unset status with -1; the handler sets the real one.
    m_response.status = -1;
    // The server's own parameter list splits a pair at every "=" and keeps the last piece.
    const size_t question = m_request.target.find('?');
    if (question != std::string::npos)
        m_query = decodeForm(QByteArray::fromStdString(m_request.target.substr(question + 1)));
}

std::string Exchange::header(const char* name) const
{
    if (strcasecmp(name, "Content-Type") == 0 && m_request.has_header(hiddenContentTypeHeader))
        return m_request.get_header_value(hiddenContentTypeHeader);
    return m_request.get_header_value(name);
}

std::optional<uint64_t> Exchange::declaredBodyLength() const
{
    if (!m_request.has_header("Content-Length"))
        return std::nullopt;
    return parseDecimal<uint64_t>(m_request.get_header_value("Content-Length"));
}

Exchange::BodyStatus Exchange::streamBody(const BodySink& sink)
{
    if (m_bodyConsumed)
        return BodyStatus::Complete;
    m_bodyConsumed = true;

    uint64_t delivered = 0;
    uint64_t sincePause = 0;
    bool sinkStopped = false;
    // The reader takes more from the connection only once the sink returns: waiting here slows the client down.
    const auto pace = [&](size_t length) {
        if (m_requestPace.pieceBytes == 0)
            return;
        for (sincePause += length; sincePause >= m_requestPace.pieceBytes; sincePause -= m_requestPace.pieceBytes)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_requestPace.intervalMs));
    };
    // Delivers at most up to an armed reset point, then breaks the connection like a dropped link.
    const auto deliver = [&](const char* data, size_t length) {
        pace(length);
        if (m_resetAfter && delivered + length >= *m_resetAfter) {
            const size_t allowed = static_cast<size_t>(*m_resetAfter - delivered);
            if (allowed > 0 && !sink(data, allowed))
                sinkStopped = true;
            delivered += allowed;
            resetNow();
            return false;
        }
        delivered += length;
        if (!sink(data, length)) {
            sinkStopped = true;
            return false;
        }
        return true;
    };

    if (m_resetAfter && *m_resetAfter == 0) {
        resetNow();
        return BodyStatus::Interrupted;
    }
    // A request with neither a length nor chunks has no body (curl -X POST without data sends one); the server's
    // reader would refuse it instead.
    if (m_reader && !m_request.has_header("Content-Length") && !m_request.has_header("Transfer-Encoding"))
        return BodyStatus::Complete;
    if (!m_reader) {
        // Bodies of plain handlers (GET) arrive already read.
        if (!m_request.body.empty() && !deliver(m_request.body.data(), m_request.body.size()))
            return BodyStatus::Interrupted;
        return BodyStatus::Complete;
    }
    const bool complete = (*m_reader)([&](const char* data, size_t length) { return deliver(data, length); });
    if (complete && !sinkStopped && !m_wasReset)
        return BodyStatus::Complete;
    if (!m_wasReset)
        m_response.set_header("Connection", "close");
    return BodyStatus::Interrupted;
}

Exchange::BodyStatus Exchange::readBody(std::string& out, size_t limit)
{
    out.clear();
    bool tooLarge = false;
    const BodyStatus status = streamBody([&](const char* data, size_t length) {
        if (out.size() + length > limit) {
            tooLarge = true;
            return false;
        }
        out.append(data, length);
        return true;
    });
    if (tooLarge) {
        out.clear();
        return BodyStatus::TooLarge;
    }
    return status;
}

void Exchange::drainBody()
{
    streamBody([](const char*, size_t) { return true; });
}

void Exchange::resetNow()
{
    if (m_wasReset)
        return;
    m_wasReset = true;
    resetConnection(m_request.local_port, m_request.remote_port);
    // Whatever the server still tries to write goes nowhere.
    m_response.set_header("Connection", "close");
}

bool Exchange::streamBodyThroughProvider()
{
    if (m_response.content_provider_)
        return true;
    if (m_response.body.empty())
        return false;
    const auto body = std::make_shared<const std::string>(std::move(m_response.body));
    m_response.body.clear();
    const std::string type = m_response.get_header_value("Content-Type");
    m_response.headers.erase("Content-Type");
    m_response.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
    });
    return true;
}

void Exchange::applyResponsePace()
{
    if (!m_responsePace.isSet() || !streamBodyThroughProvider())
        return;
    // The provider runs after this exchange is gone: it keeps what it needs.
    auto paused = std::make_shared<bool>(false);
    m_response.content_provider_ = [inner = std::move(m_response.content_provider_), pace = m_responsePace, paused](
                                       size_t offset, size_t length, httplib::DataSink& sink) {
        if (pace.pauseAfter && offset >= *pace.pauseAfter && !*paused) {
            *paused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(pace.pauseMs));
        }
        if (pace.pauseAfter && offset < *pace.pauseAfter)
            length = std::min<size_t>(length, static_cast<size_t>(*pace.pauseAfter - offset));
        if (pace.pieceBytes > 0) {
            if (offset > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pace.intervalMs));
            length = std::min<size_t>(length, static_cast<size_t>(pace.pieceBytes));
        }
        return inner(offset, length, sink);
    };
}

void Exchange::applyResponseReset()
{
    if (!m_responseResetAfter)
        return;
    const uint64_t limit = *m_responseResetAfter;
    // A body set whole is sent through a provider too, so that it can stop part-way.
    if (!streamBodyThroughProvider())
        return;
    // The provider runs after this exchange is gone: it keeps the ports, not the exchange.
    const int localPort = m_request.local_port;
    const int remotePort = m_request.remote_port;
    m_response.content_provider_ = [inner = std::move(m_response.content_provider_), limit, localPort, remotePort](
                                       size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= limit) {
            resetConnectionOnceSent(localPort, remotePort);
            return false;
        }
        return inner(offset, std::min<size_t>(length, static_cast<size_t>(limit - offset)), sink);
    };
    m_response.set_header("Connection", "close");
}

void Exchange::respond(int status, const std::string& body, const std::string& contentType)
{
    m_response.status = status;
    m_response.set_content(body, contentType);
}

void Exchange::respondJson(int status, const QJsonObject& object)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    respond(status, json.toStdString(), "application/json; charset=UTF-8");
}

void Exchange::respondJsonThen(int status, const QJsonObject& object, std::function<void()> afterSent)
{
    auto json = std::make_shared<const QByteArray>(QJsonDocument(object).toJson(QJsonDocument::Compact));
    m_response.status = status;
    m_response.set_header("Connection", "close");
    // The server releases a content provider only after it wrote the response, which is the moment wanted here.
    m_response.set_content_provider(
        static_cast<size_t>(json->size()), "application/json; charset=UTF-8",
        [json](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(json->constData() + offset, length);
        },
        // Copies of a response share the releaser, so it runs `afterSent` only the first time.
        [afterSent = std::move(afterSent), once = std::make_shared<std::once_flag>()](
            bool) { std::call_once(*once, afterSent); });
}

void Exchange::respondEmpty(int status)
{
    m_response.status = status;
    m_response.body.clear();
}

} // namespace tarnwick::fakecloud
