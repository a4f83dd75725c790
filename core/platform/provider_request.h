#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick {

// A request body that is not held in memory: read by the transfer layer, on its own thread, as the connection takes
// the bytes. The caller leaves it alone until the request is answered.
class ProviderRequestBody {
public:
    virtual ~ProviderRequestBody() = default;

    virtual qint64 size() const = 0;
    // Up to `capacity` bytes from the current position; 0 only once all size() bytes were read. Throws when they
    // cannot be read: the request then fails with that error.
    virtual qint64 read(char* buffer, qint64 capacity) = 0;
    // Back to the first byte, for a body that must go again on a new connection.
    virtual void rewind() = 0;
};

// Where the body of a success answer (2xx) goes instead of memory: handed over piece by piece as it arrives, on the
// transfer layer's thread. The caller leaves it alone until the request is answered.
class ProviderResponseSink {
public:
    virtual ~ProviderResponseSink() = default;

    // Throws to end the transfer: the request then fails with that error.
    virtual void write(const char* data, qint64 length) = 0;
};

// How far a request got, for progress displays.
struct ProviderTransferProgress {
    qint64 sent = 0;
    qint64 sendTotal = 0;
    qint64 received = 0;
    // -1 while the answer's length is not known.
    qint64 receiveTotal = -1;
};

// One request to a provider host, built by ProviderNetwork::request() and sent by ProviderNetwork::send().
//
// The body is either bytes in memory or a ProviderRequestBody; the answer's body goes to memory, or for a success to
// a ProviderResponseSink. Redirects are never followed: provider protocols answer 3xx codes (Drive's 308, Box's
// download link) that callers read themselves.
class ProviderRequest {
public:
    using ProgressHandler = std::function<void(const ProviderTransferProgress& progress)>;

    // Every request gives up after a minute without progress unless it says otherwise.
    static constexpr std::chrono::milliseconds defaultTransferTimeout { 60000 };

    ProviderRequest() = default;
    explicit ProviderRequest(QUrl url, QByteArray method = "GET");

    const QUrl& url() const { return m_url; }
    const QByteArray& method() const { return m_method; }
    void setMethod(QByteArray method) { m_method = std::move(method); }

    // Replaces any header of that name, compared without regard to letter case.
    void setRawHeader(const QByteArray& name, const QByteArray& value);
    // The value of the header of that name; empty when there is none.
    QByteArray rawHeader(const QByteArray& name) const;
    bool hasRawHeader(const QByteArray& name) const;
    const QList<QPair<QByteArray, QByteArray>>& rawHeaders() const { return m_headers; }

    // How long the request may go without a byte moving, connecting included, before it fails as timed out. A
    // large body that keeps moving never times out, however long it takes.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }
    void setTransferTimeout(int milliseconds) { m_transferTimeout = std::chrono::milliseconds(milliseconds); }
    std::chrono::milliseconds transferTimeout() const { return m_transferTimeout; }

    void setBody(QByteArray body);
    void setBody(std::shared_ptr<ProviderRequestBody> body);
    const QByteArray& body() const { return m_body; }
    const std::shared_ptr<ProviderRequestBody>& bodySource() const { return m_bodySource; }
    bool hasBody() const { return m_bodySource || !m_body.isEmpty(); }

    void setResponseSink(std::shared_ptr<ProviderResponseSink> sink) { m_sink = std::move(sink); }
    const std::shared_ptr<ProviderResponseSink>& responseSink() const { return m_sink; }

    // Called on the sending thread while the request runs, at most once per turn of its event loop.
    void setProgressHandler(ProgressHandler handler) { m_progress = std::move(handler); }
    const ProgressHandler& progressHandler() const { return m_progress; }

    // The certificate authorities (PEM) trusted for this request's host instead of the system's; empty: the system's.
    void setTrustedAuthorities(QByteArray pem) { m_trustedAuthorities = std::move(pem); }
    const QByteArray& trustedAuthorities() const { return m_trustedAuthorities; }

private:
    QUrl m_url;
    QByteArray m_method = "GET";
    QList<QPair<QByteArray, QByteArray>> m_headers;
    std::chrono::milliseconds m_transferTimeout = defaultTransferTimeout;
    QByteArray m_body;
    std::shared_ptr<ProviderRequestBody> m_bodySource;
    std::shared_ptr<ProviderResponseSink> m_sink;
    ProgressHandler m_progress;
    QByteArray m_trustedAuthorities;
};

} // namespace tarnwick
