#include "app/engine/sign_in/loopback_redirect_receiver.h"

#include "app/engine/sign_in/loopback_connection.h"
#include "app/engine/sign_in/loopback_http_request.h"
#include "app/engine/sign_in/loopback_page.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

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
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirectReceiver::acceptConnections);
    // Only this computer may answer: the loopback interface, on a free port, from here on.
    m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

LoopbackRedirectReceiver::~LoopbackRedirectReceiver()
{
    // A wait still pending ends with nothing rather than never.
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
        auto* connection = new LoopbackConnection(socket, endedPage());
        connect(connection, &LoopbackConnection::requestReceived, this,
            [this, connection](const LoopbackHttpRequest& request) { respond(connection, request); });
    }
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
    QPointer<LoopbackRedirectReceiver> self(this);
    const bool first = !m_done;
    if (first) {
        m_answer = answer;
        m_done = true;
        if (!m_keepListening)
            close();
    }
    Q_EMIT answerReceived(answer);
    if (first && self)
        Q_EMIT finished();
}

void LoopbackRedirectReceiver::close()
{
    m_closed = true;
    m_server.close();
}

void LoopbackRedirectReceiver::cancel()
{
    close();
    if (m_done)
        return;
    m_done = true;
    Q_EMIT finished();
}

QCoro::Task<std::optional<QVariantMap>> LoopbackRedirectReceiver::waitForRedirect()
{
    QPointer<LoopbackRedirectReceiver> self(this);
    if (!m_done)
        co_await qCoro(this, &LoopbackRedirectReceiver::finished);
    if (!self)
        co_return std::nullopt;
    // A copy: QCoro moves from a non-const lvalue handed to co_return, which would empty the member for a second
    // caller.
    const std::optional<QVariantMap> answer = self->m_answer;
    co_return answer;
}

} // namespace tarnwick
