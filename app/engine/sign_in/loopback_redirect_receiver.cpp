#include "app/engine/sign_in/loopback_redirect_receiver.h"

#include "app/engine/sign_in/loopback_connection.h"
#include "app/engine/sign_in/loopback_http_request.h"
#include "app/engine/sign_in/loopback_page.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>

namespace tarnwick {

namespace {

const QString codeKey = QStringLiteral("code");
const QString errorKey = QStringLiteral("error");
const QString stateKey = QStringLiteral("state");
const QString onlyAnswersText = QStringLiteral("This address only takes the answer of a sign-in.");

// The page of a request that comes once the sign-in no longer waits, whether the receiver is still there or not.
LoopbackPage endedPage()
{
    return { 200, QStringLiteral("Tarnwick is no longer waiting for this sign-in. You can close this page.") };
}

// The values of the target's query by name, decoded; of a repeated name the first counts.
QVariantMap answerOf(const QUrl& target)
{
    QVariantMap answer;
    for (const auto& [name, value] : QUrlQuery(target).queryItems(QUrl::FullyDecoded)) {
        if (!answer.contains(name))
            answer.insert(name, value);
    }
    return answer;
}

bool isOAuthAnswer(const QVariantMap& values)
{
    return values.contains(codeKey) || values.contains(errorKey) || values.contains(stateKey);
}

} // namespace

LoopbackRedirectReceiver::LoopbackRedirectReceiver(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    while (m_options.callbackPath.startsWith(u'/'))
        m_options.callbackPath.remove(0, 1);
    m_waitEnded.start();
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirectReceiver::acceptConnections);
    // Only this computer may answer: the loopback interface, on a free port, from here on.
    m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

LoopbackRedirectReceiver::~LoopbackRedirectReceiver()
{
    // The wait is resumed from its own future's watcher, not from this object, so it ends though this object is gone.
    cancel();
}

bool LoopbackRedirectReceiver::isListening() const
{
    return m_server.isListening();
}

QUrl LoopbackRedirectReceiver::redirectUri() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(m_options.callbackPath));
}

void LoopbackRedirectReceiver::acceptConnections()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (!makeRoomForConnection()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new LoopbackConnection(socket, endedPage());
        m_connections.append(connection);
        connect(connection, &LoopbackConnection::requestReceived, this,
            [this, connection](const LoopbackHttpRequest& request) { respond(connection, request); });
    }
}

bool LoopbackRedirectReceiver::makeRoomForConnection()
{
    m_connections.removeIf(
        [](const QPointer<LoopbackConnection>& connection) { return !connection || !connection->isOpen(); });
    if (m_connections.size() < maximumConnections)
        return true;
    // A browser sends its request as soon as it has connected. A connection still without one while newer ones
    // arrive is the least likely to carry the answer, so the oldest of them makes room: connections held open
    // without a request can fill the bound but never keep the browser's redirect out. Only when every connection
    // held has its request is a new one closed at once; those close as soon as their page has left.
    const auto waiting = std::find_if(m_connections.begin(), m_connections.end(),
        [](const QPointer<LoopbackConnection>& connection) { return connection->isWaitingForRequest(); });
    if (waiting == m_connections.end())
        return false;
    (*waiting)->end();
    m_connections.erase(waiting);
    return true;
}

void LoopbackRedirectReceiver::respond(LoopbackConnection* connection, const LoopbackHttpRequest& request)
{
    if (request.method != "GET") {
        connection->answer({ 405, onlyAnswersText });
        return;
    }
    if (request.target.path() != u'/' + m_options.callbackPath) {
        connection->answer({ 404, QStringLiteral("There is no page at this address.") });
        return;
    }
    const QVariantMap answer = answerOf(request.target);
    if (!isOAuthAnswer(answer)) {
        connection->answer({ 400, onlyAnswersText });
        return;
    }
    if (m_closed) {
        connection->answer(endedPage());
        return;
    }
    // The page leaves before the answer is announced: whoever takes the answer may end the receiver at once.
    connection->answer(pageFor(answer));
    take(answer);
}

LoopbackPage LoopbackRedirectReceiver::pageFor(const QVariantMap& answer) const
{
    const bool completes = !answer.contains(errorKey) && !answer.value(codeKey).toString().isEmpty()
        && !m_options.state.isEmpty() && answer.value(stateKey).toString() == m_options.state;
    if (completes)
        return { 200,
            QStringLiteral("Tarnwick received the answer from %1. You can close this page and return to Tarnwick.")
                .arg(m_options.providerName) };
    return { 200,
        QStringLiteral("The sign-in with %1 did not complete. You can close this page and try again in Tarnwick.")
            .arg(m_options.providerName) };
}

void LoopbackRedirectReceiver::take(const QVariantMap& answer)
{
    if (!m_done) {
        endWait(answer);
        if (!m_keepListening)
            close();
    }
    Q_EMIT answerReceived(answer);
}

void LoopbackRedirectReceiver::endWait(const std::optional<QVariantMap>& answer)
{
    m_done = true;
    m_waitEnded.addResult(answer);
    m_waitEnded.finish();
}

void LoopbackRedirectReceiver::close()
{
    m_closed = true;
    m_server.close();
}

void LoopbackRedirectReceiver::cancel()
{
    close();
    if (!m_done)
        endWait(std::nullopt);
}

QCoro::Task<std::optional<QVariantMap>> LoopbackRedirectReceiver::waitForRedirect()
{
    QFuture<std::optional<QVariantMap>> ended = m_waitEnded.future();
    co_return co_await ended;
}

} // namespace tarnwick
