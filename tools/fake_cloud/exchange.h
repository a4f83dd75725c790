#pragma once

#include "tools/fake_cloud/response_pace.h"

#include <httplib.h>

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>

namespace tarnwick::fakecloud {

// One request and its response, as a route handler sees them: query and header access, a body that is read at most
// once (whole, streamed or drained), the faults armed for this request, and the reply.
class Exchange {
public:
    enum class BodyStatus { Complete, TooLarge, Interrupted };
    using BodySink = std::function<bool(const char* data, size_t length)>;

    Exchange(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader,
        std::string host, std::string baseUrl);

    // Where the listener keeps a Content-Type it hid from the HTTP library (which would parse such bodies itself);
    // header("Content-Type") answers it.
    static constexpr const char* hiddenContentTypeHeader = "X-Tarnwick-Fake-Cloud-Content-Type";

    // The virtual host (for example "googleapis") and the scheme://address:port it was reached on.
    const std::string& host() const { return m_host; }
    const std::string& baseUrl() const { return m_baseUrl; }
    bool isTls() const { return m_baseUrl.starts_with("https:"); }

    const std::string& method() const { return m_request.method; }
    const std::string& path() const { return m_request.path; }
    const std::string& remoteAddress() const { return m_request.remote_addr; }
    // Query parameters, each split at its first "=": a Drive query such as "name = 'a'" keeps its own signs.
    bool hasParam(const char* name) const { return m_query.contains(QString::fromUtf8(name)); }
    std::string param(const char* name) const { return m_query.value(QString::fromUtf8(name)).toStdString(); }
    const QMap<QString, QString>& params() const { return m_query; }
    bool hasHeader(const char* name) const { return m_request.has_header(name); }
    std::string header(const char* name) const;
    // Content-Length, when the request declared one.
    std::optional<uint64_t> declaredBodyLength() const;

    // The route's pattern captures: pathPart(1) is the first group.
    void setPathMatch(std::smatch match) { m_match = std::move(match); }
    std::string pathPart(size_t index) const { return index < m_match.size() ? m_match[index].str() : std::string(); }

    // Reads the whole body, up to `limit` bytes; a larger body is not kept and the connection is closed afterwards.
    BodyStatus readBody(std::string& out, size_t limit = 8 * 1024 * 1024);
    // Hands the body to `sink` as it arrives. Interrupted when the sink stops early or the connection breaks.
    BodyStatus streamBody(const BodySink& sink);
    // Reads and drops whatever body is left, so that the connection stays usable for the next request.
    void drainBody();
    bool bodyConsumed() const { return m_bodyConsumed; }

    // Faults: a reset after `bytes` bytes of body (or before the reply when the body is shorter).
    void armReset(uint64_t bytes) { m_resetAfter = bytes; }
    bool resetPending() const { return m_resetAfter.has_value() && !m_wasReset; }
    bool wasReset() const { return m_wasReset; }
    void resetNow();
    // A reset once `bytes` bytes of the reply's body went out: the client has the status and headers by then, so it
    // sees a transfer broken off, not a request to send again.
    void armResponseReset(uint64_t bytes) { m_responseResetAfter = bytes; }
    // Puts an armed response reset into the reply the handler made; a body no longer than the limit goes out whole.
    void applyResponseReset();
    // Slows the reading of the request's body down, see RequestPace.
    void armRequestPace(RequestPace pace) { m_requestPace = pace; }
    // Slows the reply's body down: pauses and pieces, see ResponsePace.
    void armResponsePace(ResponsePace pace) { m_responsePace = pace; }
    // Puts an armed pace into the reply the handler made.
    void applyResponsePace();
    // Asks the fault injector whether the next 308 of this request must report a short range (by how many bytes).
    void setShortRangeSource(std::function<std::optional<uint64_t>()> source) { m_shortRange = std::move(source); }
    std::optional<uint64_t> takeShortRange() { return m_shortRange ? m_shortRange() : std::nullopt; }

    void setHeader(const std::string& name, const std::string& value) { m_response.set_header(name, value); }
    void respond(int status, const std::string& body, const std::string& contentType);
    void respondJson(int status, const QJsonObject& object);
    // Answers like respondJson and closes the connection; `afterSent` runs once the answer was written (or could not
    // be).
    void respondJsonThen(int status, const QJsonObject& object, std::function<void()> afterSent);
    void respondEmpty(int status);
    httplib::Response& response() { return m_response; }
    bool responded() const { return m_response.status > 0; }

private:
    // Makes the reply's body go out through a content provider, which can stop or wait part-way. False when the reply
    // has no body.
    bool streamBodyThroughProvider();

    const httplib::Request& m_request;
    httplib::Response& m_response;
    const httplib::ContentReader* m_reader;
    std::string m_host;
    std::string m_baseUrl;
    QMap<QString, QString> m_query;
    std::smatch m_match;
    bool m_bodyConsumed = false;
    std::optional<uint64_t> m_resetAfter;
    bool m_wasReset = false;
    std::optional<uint64_t> m_responseResetAfter;
    ResponsePace m_responsePace;
    RequestPace m_requestPace;
    std::function<std::optional<uint64_t>()> m_shortRange;
};

} // namespace tarnwick::fakecloud
