/*
 * Runs HTTP/1.1 requests over a QSslSocket and keeps a per-thread pool of idle connections for
 * each origin. exchange takes a reusable pooled connection or makes a new one, then awaits the
 * future that start returns. start writes the request head, and then either writes at once or
 * connects first. From there the socket's signals drive writeMore and onReadyRead, and parseHead
 * and parseBody step a read state machine. finish or abortWith resolves the promise exactly once
 * per request, and a request that failed on a reused connection before any byte came back goes
 * around once more.
 */
#include "app/services/network/http_connection.h"

#include "app/services/errors/network_request_error.h"
#include "core/storage/storage_error.h"

#include <QCoroFuture>
#include <QHash>
#include <QSslSocket>
#include <QThread>

#include <vector>

namespace tarnwick {

namespace {

// Pieces the socket is fed with, and how much may wait in its buffers: small enough that TLS records are made as
// fast as they are sent, large enough to keep the link busy.
constexpr qint64 writePiece = 64 * 1024;
constexpr qint64 writeBacklog = 256 * 1024;
// A finished connection is parked only while fewer than this many wait for its origin; otherwise
// it is deleted.
constexpr int idleConnectionsPerOrigin = 8;
// Used when the request's transfer time-out is zero or negative; the timer restarts on every write
// round and every received byte, so it bounds silence rather than total time.
constexpr int defaultTimeoutMs = 60000;

// Wraps the code and text as an exception_ptr so the failure can travel inside an Outcome and be
// rethrown by exchange.
std::exception_ptr transportFailure(int code, const QString& description)
{
    return std::make_exception_ptr(NetworkRequestError(code, description));
}

// The connections of one thread that wait for their next request, by origin; deleted with the thread.
class IdleConnections final : public QObject {
public:
    // Made on first use in each thread and destroyed through deleteLater once that thread's
    // finished signal fires; connections are its children, so they go with it.
    static IdleConnections& forThisThread()
    {
        thread_local IdleConnections* connections = nullptr;
        if (!connections) {
            connections = new IdleConnections();
            QObject::connect(QThread::currentThread(), &QThread::finished, connections, &QObject::deleteLater);
        }
        return *connections;
    }

    // Each vector acts as a stack: exchange pops from the back, so the most recently parked
    // connection is tried first.
    QHash<QString, std::vector<HttpConnection*>> byOrigin;
};

} // namespace

HttpConnection::HttpConnection(QString origin, QObject* parent)
    : QObject(parent)
    , m_origin(std::move(origin))
    , m_socket(new QSslSocket(this))
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &HttpConnection::onTimeout);
    // connected also fires for a TLS socket before its handshake; only a plain socket is ready at
    // that point, and an encrypted one waits for encrypted.
    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        if (m_socket->mode() == QSslSocket::UnencryptedMode)
            onConnected();
    });
    connect(m_socket, &QSslSocket::encrypted, this, &HttpConnection::onConnected);
    // Both written-bytes signals restart writeMore, so the body keeps flowing as either the plain
    // or the encrypted buffer drains.
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpConnection::writeMore);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::writeMore);
    connect(m_socket, &QIODevice::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpConnection::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpConnection::onSocketError);
    // Any TLS error aborts the request, and the first error's text becomes the message.
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        const QString reason = errors.isEmpty() ? QStringLiteral("TLS error") : errors.first().errorString();
        abortWith(transportFailure(NetworkRequestError::unknown, QStringLiteral("SSL handshake failed: ") + reason));
    });
}

HttpConnection::~HttpConnection()
{
    // A connection destroyed mid-request still resolves its promise with a cancellation, so the
    // awaiting exchange wakes.
    if (m_promise)
        abortWith(transportFailure(NetworkRequestError::cancelled, QStringLiteral("Operation canceled")));
}

QString HttpConnection::originOf(const QUrl& url)
{
    const bool secure = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + u':'
        + QString::number(url.port(secure ? 443 : 80));
}

bool HttpConnection::isReusable() const
{
    // A server close while idle shows as a state other than connected, and leftover unparsed bytes
    // would corrupt the next answer.
    return !m_promise && m_keepAlive && m_socket->state() == QAbstractSocket::ConnectedState && m_in.isEmpty();
}

QCoro::Task<HttpReply> HttpConnection::exchange(HttpRequest request, CancellationToken cancellation)
{
    const QString origin = originOf(request.request.url());
    // attempt 0 is the first try; the check at the end allows at most one more.
    for (int attempt = 0;; ++attempt) {
        if (cancellation.isCancelled())
            throw StorageError::cancelled();
        IdleConnections& idle = IdleConnections::forThisThread();
        HttpConnection* connection = nullptr;
        std::vector<HttpConnection*>& waiting = idle.byOrigin[origin];
        // Stale candidates found on the way are deleted until one is usable or the stack is empty.
        while (!waiting.empty() && !connection) {
            HttpConnection* candidate = waiting.back();
            waiting.pop_back();
            if (candidate->isReusable())
                connection = candidate;
            else
                candidate->deleteLater();
        }
        if (!connection)
            connection = new HttpConnection(origin, &idle);

        // Cancelling aborts this connection, which resolves its future with
        // StorageError::cancelled as the failure; the link is cut after the await so a later
        // cancel never touches a pooled connection.
        const QMetaObject::Connection stop = cancellation.onCancelled(
            connection, [connection] { connection->abortWith(std::make_exception_ptr(StorageError::cancelled())); });
        QFuture<Outcome> running = connection->start(request);
        const Outcome outcome = co_await running;
        QObject::disconnect(stop);

        if (outcome.reply) {
            // The hash is looked up again instead of using `waiting`, because other exchanges on
            // this thread may add origins while this one is suspended.
            if (connection->isReusable()
                && IdleConnections::forThisThread().byOrigin[origin].size() < idleConnectionsPerOrigin)
                IdleConnections::forThisThread().byOrigin[origin].push_back(connection);
            else
                connection->deleteLater();
            co_return *outcome.reply;
        }
        // The failed connection is dropped, and a retry takes the next pooled connection or a new
        // one.
        connection->deleteLater();
        if (!outcome.retryable || attempt > 0)
            std::rethrow_exception(outcome.failure);
    }
}

QFuture<HttpConnection::Outcome> HttpConnection::start(const HttpRequest& request)
{
    // An engaged promise marks a request in flight; every handler checks it before acting.
    m_promise.emplace();
    m_promise->start();
    QFuture<Outcome> future = m_promise->future();

    const QUrl url = request.request.url();
    const bool secure = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    const int port = url.port(secure ? 443 : 80);
    // The path is sent fully encoded, an empty path becomes "/", and the query is appended after
    // '?'.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (port != (secure ? 443 : 80))
        host += ':' + QByteArray::number(port);
    m_head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    // The caller's Host, Content-Length and Connection headers are skipped because this code
    // writes its own Host and Content-Length; with no Connection header, HTTP/1.1 persistence
    // applies.
    for (const QByteArray& name : request.request.rawHeaderList()) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 || name.compare("Host", Qt::CaseInsensitive) == 0
            || name.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        m_head += name + ": " + request.request.rawHeader(name) + "\r\n";
    }
    m_head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n\r\n";
    m_body = request.body;
    // All per-request state resets here, because a reused connection still holds the previous
    // request's values.
    m_bodyWritten = 0;
    m_headWritten = false;
    m_in.clear();
    m_state = ReadState::head;
    m_reply = HttpReply();
    m_receivedAny = false;
    m_keepAlive = false;

    const int timeout = request.request.transferTimeout();
    m_timeout.setInterval(timeout > 0 ? timeout : defaultTimeoutMs);
    m_timeout.start();

    // An open, already encrypted socket counts as reused and writes at once; otherwise writing
    // starts from onConnected.
    if (m_socket->state() == QAbstractSocket::ConnectedState && (!secure || m_socket->isEncrypted())) {
        m_wasReused = true;
        writeMore();
    } else {
        m_wasReused = false;
        if (secure) {
            // The request's TLS configuration must be set before connectToHostEncrypted starts the
            // handshake.
            m_socket->setSslConfiguration(request.request.sslConfiguration());
            m_socket->connectToHostEncrypted(url.host(), static_cast<quint16>(port));
        } else {
            m_socket->connectToHost(url.host(), static_cast<quint16>(port));
        }
    }
    return future;
}

void HttpConnection::onConnected()
{
    // The point of this client: without it the tail of every body waits for a delayed acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    writeMore();
}

void HttpConnection::writeMore()
{
    // Signals can arrive with no request in flight or before the TLS handshake ends; nothing is
    // written then.
    if (!m_promise || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_socket->mode() != QSslSocket::UnencryptedMode && !m_socket->isEncrypted())
        return;
    m_timeout.start();
    // The head goes out once per request and counts toward the backlog below.
    if (!m_headWritten) {
        m_socket->write(m_head);
        m_headWritten = true;
    }
    // With a 1 MiB body and a small head, pieces go out while head plus 0, 64, 128 and 192 KiB are
    // buffered, so four of them, and the loop stops at 256 KiB plus head; written-bytes signals
    // resume it.
    while (
        m_bodyWritten < m_body.size() && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < writeBacklog) {
        const qint64 length = std::min(writePiece, m_body.size() - m_bodyWritten);
        const qint64 written = m_socket->write(m_body.constData() + m_bodyWritten, length);
        if (written <= 0)
            return;
        m_bodyWritten += written;
    }
}

void HttpConnection::onReadyRead()
{
    // Bytes are read even when no request is in flight and then dropped.
    const QByteArray arrived = m_socket->readAll();
    if (!m_promise)
        return;
    if (!arrived.isEmpty()) {
        // From the first received byte on, a failure is no longer retryable.
        m_receivedAny = true;
        m_timeout.start();
    }
    m_in += arrived;
    // A single read may hold a whole head and body, so parsing repeats until a step makes no
    // progress or the request ended.
    for (;;) {
        const bool progressed = m_state == ReadState::head ? parseHead() : parseBody();
        if (!m_promise || !progressed)
            return;
    }
}

bool HttpConnection::parseHead()
{
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Lines are split on '\n' only; trimming removes each '\r'.
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    m_in.remove(0, end + 4);
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool ok = false;
    // "HTTP/1.1 201 Created" gives status 201; a missing or non-numeric code is malformed.
    const int status = statusLine.size() >= 2 ? statusLine.at(1).toInt(&ok) : 0;
    if (!statusLine.first().startsWith("HTTP/1.") || !ok) {
        abortWith(transportFailure(NetworkRequestError::unknown, QStringLiteral("Malformed HTTP answer")));
        return false;
    }
    HttpReply reply;
    reply.status = status;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        const QString name = QString::fromLatin1(lines.at(i).left(colon).trimmed());
        // Only the first line of a repeated header name is kept.
        if (!reply.headers.contains(name))
            reply.headers.insert(name, QString::fromLatin1(lines.at(i).mid(colon + 1).trimmed()));
    }
    // An interim answer ("100 Continue") is followed by the real one.
    if (status >= 100 && status <= 199)
        return true;
    m_reply = reply;
    const QString connection = reply.header(QStringLiteral("Connection")).value_or(QString()).toLower();
    // HTTP/1.1 stays open unless told "close"; HTTP/1.0 stays open only with "keep-alive".
    m_keepAlive = statusLine.first() == "HTTP/1.1" ? connection != u"close" : connection == u"keep-alive";
    const QString encoding = reply.header(QStringLiteral("Transfer-Encoding")).value_or(QString()).toLower();
    const std::optional<QString> length = reply.header(QStringLiteral("Content-Length"));
    // Chunked takes precedence over Content-Length, and 204 and 304 end with no body. With
    // neither, the body runs until the server closes, so the connection cannot be reused.
    if (encoding.contains(u"chunked")) {
        m_state = ReadState::chunkSize;
    } else if (status == 204 || status == 304) {
        finish(Outcome { m_reply, nullptr, false });
    } else if (length) {
        m_remaining = length->toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            abortWith(transportFailure(NetworkRequestError::unknown, QStringLiteral("Malformed Content-Length")));
            return false;
        }
        m_state = ReadState::lengthBody;
    } else {
        m_keepAlive = false;
        m_state = ReadState::untilClose;
    }
    return true;
}

bool HttpConnection::parseBody()
{
    switch (m_state) {
    case ReadState::lengthBody: {
        // It takes what is buffered: with 12 bytes remaining and 5 buffered, 5 are taken and false
        // waits for 7 more.
        const qint64 take = std::min<qint64>(m_remaining, m_in.size());
        m_reply.body += m_in.left(take);
        m_in.remove(0, take);
        m_remaining -= take;
        if (m_remaining > 0)
            return false;
        finish(Outcome { m_reply, nullptr, false });
        return true;
    }
    case ReadState::chunkSize: {
        const qsizetype end = m_in.indexOf("\r\n");
        if (end < 0)
            return false;
        bool ok = false;
        // The hex size is read before any extension, so "1a;x=y" gives 26.
        m_remaining = m_in.left(end).split(';').first().trimmed().toLongLong(&ok, 16);
        m_in.remove(0, end + 2);
        if (!ok || m_remaining < 0) {
            abortWith(transportFailure(NetworkRequestError::unknown, QStringLiteral("Malformed chunked answer")));
            return false;
        }
        // A zero-size chunk ends the data, and only trailer lines follow.
        m_state = m_remaining == 0 ? ReadState::chunkTrailer : ReadState::chunkData;
        return true;
    }
    case ReadState::chunkData: {
        // The chunk's data and the line break after it.
        if (m_in.size() < m_remaining + 2)
            return false;
        // The two bytes after the data, the line break, are removed along with it.
        m_reply.body += m_in.left(m_remaining);
        m_in.remove(0, m_remaining + 2);
        m_state = ReadState::chunkSize;
        return true;
    }
    // Trailer lines are skipped until the empty line, where end is 0, completes the answer.
    case ReadState::chunkTrailer: {
        const qsizetype end = m_in.indexOf("\r\n");
        if (end < 0)
            return false;
        m_in.remove(0, end + 2);
        if (end == 0)
            finish(Outcome { m_reply, nullptr, false });
        return true;
    }
    case ReadState::untilClose:
        // Returning false waits for more data; the answer ends in onDisconnected.
        m_reply.body += m_in;
        m_in.clear();
        return false;
    case ReadState::idle:
    case ReadState::head:
        return false;
    }
    return false;
}

void HttpConnection::onDisconnected()
{
    if (!m_promise)
        return;
    // A close is the normal end of an untilClose body.
    if (m_state == ReadState::untilClose) {
        m_reply.body += m_in;
        m_in.clear();
        finish(Outcome { m_reply, nullptr, false });
        return;
    }
    // Any other close during a request fails it; abortWith marks it retryable if nothing came back
    // on a reused connection.
    abortWith(transportFailure(NetworkRequestError::networkConnectionLost, QStringLiteral("Connection closed")));
}

void HttpConnection::onSocketError()
{
    if (!m_promise)
        return;
    // The peer's close can come through this signal too, so an untilClose body ends the same way
    // as in onDisconnected.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError && m_state == ReadState::untilClose) {
        onDisconnected();
        return;
    }
    int code = NetworkRequestError::unknown;
    switch (m_socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        code = NetworkRequestError::cannotFindHost;
        break;
    case QAbstractSocket::ConnectionRefusedError:
        code = NetworkRequestError::cannotConnectToHost;
        break;
    case QAbstractSocket::RemoteHostClosedError:
        code = NetworkRequestError::networkConnectionLost;
        break;
    case QAbstractSocket::SocketTimeoutError:
        code = NetworkRequestError::timedOut;
        break;
    case QAbstractSocket::NetworkError:
        code = NetworkRequestError::notConnectedToInternet;
        break;
    default:
        break;
    }
    abortWith(transportFailure(code, m_socket->errorString()));
}

void HttpConnection::onTimeout()
{
    abortWith(transportFailure(NetworkRequestError::timedOut, QStringLiteral("The request timed out")));
}

void HttpConnection::abortWith(std::exception_ptr failure)
{
    if (!m_promise)
        return;
    // A server that closed an idle connection just as the request was sent yields no byte back, so
    // the retry in exchange applies.
    const bool retryable = m_wasReused && !m_receivedAny;
    m_keepAlive = false;
    finish(Outcome { std::nullopt, std::move(failure), retryable });
    // finish runs first, so any signals that abort raises find no request in flight and return.
    m_socket->abort();
}

void HttpConnection::finish(Outcome outcome)
{
    // An answer that came before the whole request went out (an early refusal) leaves the connection unusable.
    if (!m_headWritten || m_bodyWritten < m_body.size() || m_socket->bytesToWrite() > 0)
        m_keepAlive = false;
    // From here the connection counts as idle for isReusable.
    m_timeout.stop();
    m_state = ReadState::idle;
    m_head.clear();
    m_body.clear();
    // Moving a std::optional leaves the source engaged, so reset is needed before code reached
    // from addResult can look at m_promise.
    std::optional<QPromise<Outcome>> promise = std::move(m_promise);
    m_promise.reset();
    promise->addResult(std::move(outcome));
    promise->finish();
}

} // namespace tarnwick
