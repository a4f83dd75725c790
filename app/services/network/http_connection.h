#pragma once

#include "core/platform/http_reply.h"
#include "app/services/network/http_request.h"
#include "core/cancellation_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>

class QSslSocket;

namespace tarnwick {

// The HTTP/1.1 client of the providers' upload requests (part and chunk uploads): kept-alive connections, one request
// at a time each, with Nagle's algorithm switched off.
//
// QNetworkAccessManager leaves Nagle's algorithm on and feeds a request body to its network thread in 16 KiB
// pieces; the last small segment of every body then waits for the server's delayed acknowledgement, about 40 ms per
// request, which caps sequential chunk uploads far below the link (and costs every small file 40 ms). Here the
// request goes out at once, in pieces the socket takes as fast as the network does.
//
// Requests carry the TLS configuration of the request they were built from (ProviderNetwork's). Connections belong
// to the calling thread and are reused for the same origin; one that the server closed while idle is replaced, and a
// request that got no byte of answer on a reused connection is sent once more on a new one.
class HttpConnection final : public QObject {
    Q_OBJECT
public:
    // Any HTTP answer is returned; no answer (no connection, TLS failure, time-out, dropped connection) throws
    // NetworkRequestError, and `cancellation` StorageError::cancelled().
    static QCoro::Task<HttpReply> exchange(HttpRequest request, CancellationToken cancellation);

    ~HttpConnection() override;

private:
    struct Outcome {
        std::optional<HttpReply> reply;
        std::exception_ptr failure;
        // The connection was reused and not a byte came back: the request can go again on a new connection.
        bool retryable = false;
    };
    enum class ReadState { idle, head, lengthBody, chunkSize, chunkData, chunkTrailer, untilClose };

    HttpConnection(QString origin, QObject* parent);

    static QString originOf(const QUrl& url);
    QFuture<Outcome> start(const HttpRequest& request);
    bool isReusable() const;
    void abortWith(std::exception_ptr failure);

    void onConnected();
    void writeMore();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onTimeout();

    bool parseHead();
    bool parseBody();
    void finish(Outcome outcome);

    QString m_origin;
    QSslSocket* m_socket;
    QTimer m_timeout;
    std::optional<QPromise<Outcome>> m_promise;
    bool m_wasReused = false;
    bool m_keepAlive = false;
    bool m_receivedAny = false;

    QByteArray m_head;
    QByteArray m_body;
    qint64 m_bodyWritten = 0;
    bool m_headWritten = false;

    QByteArray m_in;
    ReadState m_state = ReadState::idle;
    qint64 m_remaining = 0;
    HttpReply m_reply;
};

} // namespace tarnwick
