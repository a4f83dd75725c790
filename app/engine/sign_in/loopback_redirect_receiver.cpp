#include "app/engine/sign_in/loopback_redirect_receiver.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QOAuthHttpServerReplyHandler>
#include <QPointer>

namespace tarnwick {

LoopbackRedirectReceiver::LoopbackRedirectReceiver(QObject* parent)
    : LoopbackRedirectReceiver(QStringLiteral("Google"), QString(), parent)
{
}

LoopbackRedirectReceiver::LoopbackRedirectReceiver(
    const QString& providerName, const QString& callbackPath, QObject* parent)
    : QObject(parent)
    // Only this computer may answer: the handler listens on the loopback interface, on a free port, from here on.
    , m_handler(new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, this))
    , m_callbackPath(callbackPath)
{
    while (m_callbackPath.startsWith(u'/'))
        m_callbackPath.remove(0, 1);
    m_handler->setCallbackPath(m_callbackPath);
    m_handler->setCallbackText(QStringLiteral("Tarnwick received the answer from %1. You can close this page and "
                                              "return to Tarnwick.")
                                   .arg(providerName));
    connect(m_handler, &QAbstractOAuthReplyHandler::callbackReceived, this,
        [this](const QVariantMap& values) { receive(values); });
}

LoopbackRedirectReceiver::~LoopbackRedirectReceiver()
{
    // A wait still pending ends with nothing rather than never.
    cancel();
}

bool LoopbackRedirectReceiver::isListening() const
{
    return m_handler->isListening();
}

QUrl LoopbackRedirectReceiver::redirectUri() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_handler->port()).arg(m_callbackPath));
}

void LoopbackRedirectReceiver::receive(const QVariantMap& values)
{
    if (m_done && !m_keepListening)
        return;
    if (!values.contains(QStringLiteral("code")) && !values.contains(QStringLiteral("error"))
        && !values.contains(QStringLiteral("state")))
        return;
    // The handler leaves a few characters ("/", "+", "%") percent-encoded in the values it hands over.
    QVariantMap decoded;
    for (auto it = values.begin(); it != values.end(); ++it)
        decoded.insert(it.key(), QUrl::fromPercentEncoding(it.value().toString().toUtf8()));
    QPointer<LoopbackRedirectReceiver> self(this);
    const bool first = !m_done;
    if (first) {
        m_answer = decoded;
        m_done = true;
        if (!m_keepListening)
            m_handler->close();
    }
    Q_EMIT answerReceived(decoded);
    if (first && self)
        Q_EMIT finished();
}

void LoopbackRedirectReceiver::cancel()
{
    m_handler->close();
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
