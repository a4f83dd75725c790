#pragma once

#include "app/services/network/no_progress_clock.h"
#include "app/services/network/response_head.h"
#include "core/platform/http_reply.h"
#include "core/platform/provider_request.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

typedef void CURL;
struct curl_slist;
class QObject;

namespace tarnwick {

class TransferSockets;

// One request on its way through the transfer engine: the libcurl handle configured from a ProviderRequest, the
// callbacks that feed its body and take its answer, and the outcome the sender awaits.
//
// It is built on the sending thread, then only the engine's thread touches it until the future is finished; after
// that the sender takes the outcome.
class CurlTransfer {
public:
    using Clock = std::chrono::steady_clock;

    // Throws NetworkRequestError when the request cannot be sent at all.
    explicit CurlTransfer(ProviderRequest request);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return m_handle; }
    QFuture<void> future() { return m_promise->future(); }
    // Progress reports go to the request's handler on `receiver`'s thread; `receiver` outlives the transfer's run.
    void setProgressReceiver(QObject* receiver) { m_progressReceiver = receiver; }

    // Engine thread: the no-progress clock starts, and the connection the request goes out on will be one of
    // `sockets` (which outlives the transfer's run).
    void begin(TransferSockets& sockets);
    // Engine thread: looks at what the peer took of the bytes written to the request's connection.
    void watchConnection(Clock::time_point now);
    // When the request has gone its transfer time-out without a byte moving (see NoProgressClock).
    Clock::time_point stallDeadline() const { return m_clock.deadline(); }
    // Whether a request libcurl ended with `curlCode` goes out once more, on a new connection: a kept connection
    // the server dropped while the request went out on it, before any of the answer came, is a race with the
    // server's closing of an idle connection, not a failure of the request. libcurl sends again by itself only when
    // the drop shows while it reads; this covers one that shows while it writes. Once per request; the body starts
    // over. The engine adds the handle again when it answers true.
    bool restartOnFreshConnection(int curlCode);
    // The outcome: libcurl's result, or `failure` (a stall, a cancellation).
    void complete(int curlCode);
    void fail(std::exception_ptr failure);
    // Lets the sender go on with the outcome. The engine gives up its hold first: whatever the request holds (a
    // sink that removes a file when it goes) goes with the sender's last reference, never later on the engine's
    // thread.
    static void publish(std::shared_ptr<CurlTransfer> transfer);

    // Sending thread, once future() is finished: the answer, or the failure thrown.
    HttpReply takeReply();

private:
    struct Progress;
    friend struct CurlCallbacks;

    void configureMethodAndBody();
    void configureHeaders();
    void configureConnection();
    qint64 bodySize() const;
    void reportProgress();
    bool bodyGoesToSink();
    std::exception_ptr failureOfResult(int curlCode);

    // The callbacks' work, on the engine's thread.
    void takeHeaderLine(const char* data, size_t length);
    // False ends the transfer (the sink failed).
    bool takeBody(const char* data, size_t length);
    // How many bytes of the body went into `buffer`; nothing when reading failed.
    std::optional<size_t> giveBody(char* buffer, size_t capacity);
    bool rewindBody();
    void noteProgress(qint64 downloadTotal, qint64 downloaded, qint64 uploadTotal, qint64 uploaded);
    // The connection is ready and the request goes out on it: its socket is looked up.
    void noteConnection(const char* peerAddress, int peerPort, int localPort);

    ProviderRequest m_request;
    CURL* m_handle = nullptr;
    curl_slist* m_headers = nullptr;
    std::optional<QString> m_proxy;
    QByteArray m_url;
    QByteArray m_proxyUrl;
    char m_errorText[256] = {};

    std::shared_ptr<QPromise<void>> m_promise = std::make_shared<QPromise<void>>();
    QObject* m_progressReceiver = nullptr;
    std::shared_ptr<Progress> m_progress;
    NoProgressClock m_clock;
    TransferSockets* m_sockets = nullptr;
    int m_socket = -1;
    bool m_restarted = false;

    ResponseHead m_head;
    QByteArray m_body;
    std::optional<int> m_sinkStatus;
    std::exception_ptr m_failure;
    std::optional<HttpReply> m_reply;
};

} // namespace tarnwick
