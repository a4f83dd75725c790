#include "app/engine/sign_in/loopback_redirect_receiver.h"

#include "app/engine/sign_in/loopback_connection.h"
#include "app/engine/sign_in/loopback_http_request.h"
#include "app/engine/sign_in/loopback_page.h"
#include "app/services/app_logger.h"

#include <QCoroFuture>
#include <QTimer>
#include <QUrlQuery>

#include <utility>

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
    , m_listener(new LoopbackListener(endedPage()))
    , m_port(m_listener->port())
{
    while (m_options.callbackPath.startsWith(u'/'))
        m_options.callbackPath.remove(0, 1);
    m_waitEnded.start();
    connect(m_listener, &LoopbackListener::requestReceived, this, &LoopbackRedirectReceiver::respond);
}

LoopbackRedirectReceiver::~LoopbackRedirectReceiver()
{
    // The wait is resumed from its own future's watcher, not from this object, so it ends though this object is gone.
    cancel();
    if (m_listener)
        m_listener->deleteLater();
}

bool LoopbackRedirectReceiver::isListening() const
{
    return m_listener && m_listener->isListening();
}

QUrl LoopbackRedirectReceiver::redirectUri() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(m_options.callbackPath));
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
    if (!isOwnAnswer(answer)) {
        refuseStrayAnswer(connection);
        return;
    }
    // The page leaves before the answer is announced: whoever takes the answer may end the receiver at once.
    connection->answer(pageFor(answer));
    take(answer);
}

bool LoopbackRedirectReceiver::isOwnAnswer(const QVariantMap& answer) const
{
    return !m_options.state.isEmpty() && answer.value(stateKey).toString() == m_options.state;
}

void LoopbackRedirectReceiver::refuseStrayAnswer(LoopbackConnection* connection)
{
    // Not the browser coming back from this sign-in (it carries the state the sign-in sent), so not the user's
    // sign-in failing: the sign-in goes on waiting for its own answer.
    connection->answer(
        { 400, QStringLiteral("This answer does not belong to the sign-in Tarnwick is waiting for and was ignored.") });
    if (++m_strayAnswers > strayAnswersLoggedEach)
        return;
    QString line = QStringLiteral("[LoopbackRedirectReceiver] Ignored an answer without the state of the pending %1 "
                                  "sign-in; the sign-in goes on waiting.")
                       .arg(m_options.providerName);
    if (m_strayAnswers == strayAnswersLoggedEach)
        line += QStringLiteral(" Further such answers are counted and logged when the sign-in ends.");
    AppLogger::log(line, LogLevel::Warn);
}

void LoopbackRedirectReceiver::logStrayAnswersNotLogged()
{
    const qint64 untold = std::exchange(m_strayAnswers, 0) - strayAnswersLoggedEach;
    if (untold <= 0)
        return;
    AppLogger::log(QStringLiteral("[LoopbackRedirectReceiver] Ignored %1 more answers without the state of the %2 "
                                  "sign-in.")
                       .arg(untold)
                       .arg(m_options.providerName),
        LogLevel::Warn);
}

LoopbackPage LoopbackRedirectReceiver::pageFor(const QVariantMap& answer) const
{
    if (!answer.contains(errorKey) && !answer.value(codeKey).toString().isEmpty())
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

void LoopbackRedirectReceiver::leaveGivenUpPage()
{
    if (!m_listener || !m_listener->isListening())
        return;
    // The browser may still bring the answer; it must learn that it signs nobody in. The listener answers on its
    // own from now on and goes once the period is over.
    LoopbackListener* listener = std::exchange(m_listener, nullptr);
    listener->disconnect(this);
    const LoopbackPage givenUp { 200,
        QStringLiteral(
            "The sign-in with %1 was given up in Tarnwick, and nobody was signed in. You can close this page "
            "and sign in again from Tarnwick.")
            .arg(m_options.providerName) };
    connect(listener, &LoopbackListener::requestReceived, listener,
        [givenUp](LoopbackConnection* connection, const LoopbackHttpRequest&) { connection->answer(givenUp); });
    QTimer::singleShot(givenUpPagePeriod, listener, &QObject::deleteLater);
}

void LoopbackRedirectReceiver::close()
{
    m_closed = true;
    logStrayAnswersNotLogged();
    if (m_listener)
        m_listener->close();
}

void LoopbackRedirectReceiver::cancel()
{
    if (!m_done) {
        endWait(std::nullopt);
        leaveGivenUpPage();
    }
    close();
}

QCoro::Task<std::optional<QVariantMap>> LoopbackRedirectReceiver::waitForRedirect()
{
    QFuture<std::optional<QVariantMap>> ended = m_waitEnded.future();
    co_return co_await ended;
}

} // namespace tarnwick
