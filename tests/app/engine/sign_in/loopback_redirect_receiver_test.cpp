// The sign-in's loopback listener as a browser meets it: every request gets a complete page, curl (an independent
// client) checking the response, a page already chosen reaches the browser even when the sign-in destroys the
// listener as soon as the answer arrives, answers that are not the sign-in's change nothing and leave a few log lines,
// a browser coming back after the sign-in was given up is told so, and connections held open by another local process
// neither pile up nor keep the redirect out.

#include "app/engine/sign_in/loopback_redirect_receiver.h"

#include "app/services/app_logger.h"
#include "tests/support/curl_page.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick::test {
namespace {

const QString expectedState = QStringLiteral("state-9b1e");
const QString receivedText = QStringLiteral("Tarnwick received the answer from Example.");
const QString notCompletedText = QStringLiteral("The sign-in with Example did not complete.");
const QString noLongerWaitingText = QStringLiteral("Tarnwick is no longer waiting for this sign-in.");
const QString strayText
    = QStringLiteral("This answer does not belong to the sign-in Tarnwick is waiting for and was ignored.");
const QString givenUpText
    = QStringLiteral("The sign-in with Example was given up in Tarnwick, and nobody was signed in.");

std::unique_ptr<LoopbackRedirectReceiver> makeReceiver()
{
    auto receiver = std::make_unique<LoopbackRedirectReceiver>(LoopbackRedirectReceiver::Options {
        QStringLiteral("Example"), QStringLiteral("/oauth/example"), expectedState });
    EXPECT_TRUE(receiver->isListening());
    return receiver;
}

QUrl address(const LoopbackRedirectReceiver& receiver, const QString& pathAndQuery)
{
    return receiver.redirectUri().resolved(QUrl(pathAndQuery));
}

// Sends `request` as it is on a new connection and returns all the listener wrote before it closed.
QByteArray exchangeRaw(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return {};
    socket.write(request);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000))
        ADD_FAILURE() << "the listener kept the connection open";
    return received + socket.readAll();
}

qint64 logSize()
{
    AppLogger::shared().flush();
    return QFileInfo(AppLogger::shared().fileURL()).size();
}

// The lines the receiver logged about stray answers since the log had `start` bytes.
QStringList strayLogLines(qint64 start)
{
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().fileURL());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.contains(QStringLiteral("[LoopbackRedirectReceiver] Ignored")))
            lines.append(line);
    }
    return lines;
}

qsizetype openDescriptors()
{
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
}

// A connection made without the event loop: on the loopback interface connect() completes in the system whether or
// not the listener has accepted yet, so connections made one after the other reach it in one batch.
class PlainConnection {
public:
    explicit PlainConnection(quint16 port)
        : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "connect failed: errno " << errno;
    }
    ~PlainConnection()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    bool send(const QByteArray& bytes)
    {
        return ::send(m_descriptor, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    int release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor;
};

QCoro::Task<void> keepWhatTheWaitEndsWith(
    QCoro::Task<std::optional<QVariantMap>> wait, std::optional<std::optional<QVariantMap>>& ended)
{
    ended = co_await std::move(wait);
}

TEST(LoopbackRedirectReceiver, AnswersEveryRequestWithACompletePage)
{
    struct Case {
        const char* name;
        QString pathAndQuery;
        int status;
        QString text;
    };
    const std::vector<Case> cases {
        { "the right answer", "/oauth/example?code=code-7f3a&state=state-9b1e", 200, receivedText },
        { "a refusal", "/oauth/example?error=access_denied&state=state-9b1e", 200, notCompletedText },
        { "no code", "/oauth/example?state=state-9b1e", 200, notCompletedText },
        { "the browser's icon", "/favicon.ico", 404, "There is no page at this address." },
        { "no answer", "/oauth/example", 400, "This address only takes the answer of a sign-in." },
    };
    // A listener that goes on after an answer, as the Dropbox sign-in keeps it.
    const std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
    receiver->setKeepListening(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CurlPage page = runTask(CurlPage::fetch(address(*receiver, c.pathAndQuery)));
        EXPECT_EQ(page.curlExit, 0);
        EXPECT_EQ(page.status, c.status);
        EXPECT_TRUE(page.body.contains(c.text.toUtf8())) << page.body.toStdString();
        for (const char* secret : { "code-7f3a", "state-9b1e", "forged-5c2d" })
            EXPECT_FALSE(page.body.contains(secret)) << secret;
    }
}

TEST(LoopbackRedirectReceiver, RefusesRequestsItCannotTakeWithACompleteErrorPage)
{
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray statusLine;
    };
    const std::vector<Case> cases {
        { "another method", "POST /oauth/example?code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
            "HTTP/1.1 405 Method Not Allowed\r\n" },
        { "not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n" },
        { "a head past the bound", "GET / HTTP/1.1\r\nCookie: " + QByteArray(20000, 'a'),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n" },
    };
    const std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray response = exchangeRaw(receiver->redirectUri().port(), c.request);
        EXPECT_TRUE(response.startsWith(c.statusLine)) << response.left(200).toStdString();
        const qsizetype bodyStart = response.indexOf("\r\n\r\n") + 4;
        const QByteArray length = "\r\nContent-Length: " + QByteArray::number(response.size() - bodyStart);
        EXPECT_TRUE(response.contains(length)) << response.toStdString();
        EXPECT_TRUE(response.contains("\r\nConnection: close\r\n"));
    }
}

TEST(LoopbackRedirectReceiver, APageReachesTheBrowserThoughTheSignInEndsTheListenerAtOnce)
{
    struct Case {
        const char* name;
        QString query;
        QString text;
    };
    const std::vector<Case> cases {
        { "the right answer", "code=4%2F0Ab-7f3a&state=state-9b1e", receivedText },
        { "a refusal", "error=access_denied&state=state-9b1e", notCompletedText },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
        const QUrl redirect = receiver->redirectUri();
        // A connection the browser opened ahead and sends its request on only once the listener is gone.
        QTcpSocket spare;
        spare.connectToHost(QHostAddress(QHostAddress::LocalHost), redirect.port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return spare.state() == QAbstractSocket::ConnectedState; }, 5000));

        // As the sign-in does: the listener goes in the very step that hands the answer over.
        std::optional<QVariantMap> answer;
        QObject::connect(
            receiver.get(), &LoopbackRedirectReceiver::answerReceived, receiver.get(), [&](const QVariantMap& values) {
                answer = values;
                receiver.reset();
            });
        QUrl url = redirect;
        url.setQuery(c.query);
        const CurlPage page = runTask(CurlPage::fetch(url));
        EXPECT_TRUE(page.isCompletePage()) << "curl " << page.curlExit << ", status " << page.status;
        EXPECT_TRUE(page.body.contains(c.text.toUtf8())) << page.body.toStdString();
        EXPECT_FALSE(receiver);
        ASSERT_TRUE(answer.has_value());
        for (const QString name : { "code", "error", "state" })
            EXPECT_EQ(answer->value(name).toString(), QUrlQuery(c.query).queryItemValue(name, QUrl::FullyDecoded));

        // A later request: a new connection is refused, one already open gets a page saying the sign-in ended.
        const CurlPage again = runTask(CurlPage::fetch(url));
        EXPECT_EQ(again.curlExit, 7) << "curl's code for a refused connection";
        QByteArray late;
        QObject::connect(&spare, &QTcpSocket::readyRead, &spare, [&] { late += spare.readAll(); });
        spare.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return spare.state() == QAbstractSocket::UnconnectedState; }, 5000));
        late += spare.readAll();
        EXPECT_TRUE(late.startsWith("HTTP/1.1 200 OK\r\n")) << late.toStdString();
        EXPECT_TRUE(late.contains(noLongerWaitingText.toUtf8())) << late.toStdString();
    }
}

TEST(LoopbackRedirectReceiver, TheWaitEndsWithTheFirstAnswerDecodedOrWithNothingWhenCancelled)
{
    const std::unique_ptr<LoopbackRedirectReceiver> answered = makeReceiver();
    auto waiting = answered->waitForRedirect();
    QUrl url = answered->redirectUri();
    url.setQuery(QStringLiteral("code=4%2F0Ab%2Bc&state=state-9b1e&state=second"));
    EXPECT_TRUE(runTask(CurlPage::fetch(url)).isCompletePage());
    const std::optional<QVariantMap> answer = runTask(std::move(waiting));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value(QStringLiteral("code")).toString(), QStringLiteral("4/0Ab+c"));
    EXPECT_EQ(answer->value(QStringLiteral("state")).toString(), QStringLiteral("state-9b1e"));
    EXPECT_FALSE(answered->isListening());

    const std::unique_ptr<LoopbackRedirectReceiver> cancelled = makeReceiver();
    auto abandoned = cancelled->waitForRedirect();
    cancelled->cancel();
    EXPECT_EQ(runTask(std::move(abandoned)), std::nullopt);
    EXPECT_FALSE(cancelled->isListening());
}

TEST(LoopbackRedirectReceiver, AnAnswerWithoutTheSignInsStateGetsAnErrorPageAndTheWaitGoesOnForTheRealOne)
{
    struct Case {
        const char* name;
        QString query;
    };
    const std::vector<Case> strays {
        { "another state", "code=code-7f3a&state=forged-5c2d" },
        { "no state", "code=code-7f3a" },
        { "an error with another state", "error=access_denied&state=forged-5c2d" },
        { "an error with no state", "error=access_denied" },
    };
    // A listener that closes with its first answer, as the Google sign-in keeps it.
    const std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
    std::optional<std::optional<QVariantMap>> ended;
    const QCoro::Task<void> waiting = keepWhatTheWaitEndsWith(receiver->waitForRedirect(), ended);
    int announced = 0;
    QObject::connect(receiver.get(), &LoopbackRedirectReceiver::answerReceived, receiver.get(), [&] { ++announced; });
    for (const Case& c : strays) {
        SCOPED_TRACE(c.name);
        const CurlPage page = runTask(CurlPage::fetch(address(*receiver, "/oauth/example?" + c.query)));
        EXPECT_EQ(page.curlExit, 0);
        EXPECT_EQ(page.status, 400);
        EXPECT_TRUE(page.body.contains(strayText.toUtf8())) << page.body.toStdString();
        for (const char* secret : { "code-7f3a", "forged-5c2d" })
            EXPECT_FALSE(page.body.contains(secret)) << secret;
        EXPECT_EQ(announced, 0);
        EXPECT_FALSE(ended.has_value());
        EXPECT_TRUE(receiver->isListening());
    }

    const CurlPage page
        = runTask(CurlPage::fetch(address(*receiver, "/oauth/example?code=real-1d4e&state=state-9b1e")));
    EXPECT_TRUE(page.isCompletePage()) << "curl " << page.curlExit << ", status " << page.status;
    EXPECT_TRUE(page.body.contains(receivedText.toUtf8())) << page.body.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 10000)) << "the wait never ended";
    ASSERT_TRUE(ended->has_value());
    EXPECT_EQ((*ended)->value(QStringLiteral("code")).toString(), QStringLiteral("real-1d4e"));
    EXPECT_EQ(announced, 1);
}

// A local process sending stray answers in a loop: each is refused, the log tells of a few and then of the rest in
// one line when the sign-in ends, and the browser's redirect still completes the sign-in.
TEST(LoopbackRedirectReceiver, StrayAnswersInALoopLeaveAFewLogLinesAndTheRedirectStillCompletes)
{
    const qint64 logStart = logSize();
    const std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
    std::optional<std::optional<QVariantMap>> ended;
    const QCoro::Task<void> waiting = keepWhatTheWaitEndsWith(receiver->waitForRedirect(), ended);
    const quint16 port = receiver->redirectUri().port();

    constexpr int strays = 60;
    for (int i = 0; i < strays; ++i) {
        const QByteArray response = exchangeRaw(port,
            "GET /oauth/example?code=forged-" + QByteArray::number(i)
                + "&state=forged-5c2d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(response.startsWith("HTTP/1.1 400 ")) << i << ": " << response.toStdString();
    }
    EXPECT_FALSE(ended.has_value());
    EXPECT_EQ(strayLogLines(logStart).size(), LoopbackRedirectReceiver::strayAnswersLoggedEach);

    const CurlPage page
        = runTask(CurlPage::fetch(address(*receiver, "/oauth/example?code=real-1d4e&state=state-9b1e")));
    EXPECT_TRUE(page.isCompletePage()) << "curl " << page.curlExit << ", status " << page.status;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 10000)) << "the wait never ended";
    ASSERT_TRUE(ended->has_value());
    EXPECT_EQ((*ended)->value(QStringLiteral("code")).toString(), QStringLiteral("real-1d4e"));

    const QStringList lines = strayLogLines(logStart);
    ASSERT_EQ(lines.size(), LoopbackRedirectReceiver::strayAnswersLoggedEach + 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(
        lines.last().endsWith(QStringLiteral("Ignored %1 more answers without the state of the Example sign-in.")
                                  .arg(strays - LoopbackRedirectReceiver::strayAnswersLoggedEach)))
        << lines.last().toStdString();
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("forged"))) << line.toStdString();
}

TEST(LoopbackRedirectReceiver, ABrowserComingBackAfterTheSignInWasGivenUpIsToldSoAndNothingIsTaken)
{
    for (const bool destroyed : { false, true }) {
        SCOPED_TRACE(destroyed ? "receiver destroyed" : "cancelled");
        std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
        std::optional<std::optional<QVariantMap>> ended;
        const QCoro::Task<void> waiting = keepWhatTheWaitEndsWith(receiver->waitForRedirect(), ended);
        int announced = 0;
        QObject::connect(
            receiver.get(), &LoopbackRedirectReceiver::answerReceived, receiver.get(), [&] { ++announced; });
        const QUrl late = address(*receiver, "/oauth/example?code=code-7f3a&state=state-9b1e");
        if (destroyed)
            receiver.reset();
        else
            receiver->cancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 10000)) << "the wait never ended";
        EXPECT_EQ(*ended, std::nullopt);

        const CurlPage page = runTask(CurlPage::fetch(late));
        EXPECT_TRUE(page.isCompletePage()) << "curl " << page.curlExit << ", status " << page.status;
        EXPECT_TRUE(page.body.contains(givenUpText.toUtf8())) << page.body.toStdString();
        EXPECT_EQ(announced, 0);
    }
}

TEST(LoopbackRedirectReceiver, AWaitPendingWhenTheReceiverIsDestroyedEndsWithNothing)
{
    std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
    std::optional<std::optional<QVariantMap>> ended;
    const QCoro::Task<void> waiting = keepWhatTheWaitEndsWith(receiver->waitForRedirect(), ended);
    receiver.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 10000)) << "the wait never ended";
    EXPECT_EQ(*ended, std::nullopt);
}

TEST(LoopbackRedirectReceiver, ConnectionsHeldOpenStayBoundedAndTheRedirectStillCompletes)
{
    const std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
    auto waiting = receiver->waitForRedirect();
    const QUrl redirect = receiver->redirectUri();
    const qsizetype before = openDescriptors();

    // Another local process connects many times and sends nothing.
    constexpr qsizetype held = 5 * LoopbackRedirectReceiver::maximumConnections;
    std::vector<std::unique_ptr<QTcpSocket>> connections;
    qsizetype connected = 0;
    for (qsizetype i = 0; i < held; ++i) {
        auto& connection = connections.emplace_back(std::make_unique<QTcpSocket>());
        QObject::connect(connection.get(), &QTcpSocket::connected, connection.get(), [&] { ++connected; });
        connection->connectToHost(QHostAddress(QHostAddress::LocalHost), redirect.port());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected == held; }, 30000)) << connected << " connected";

    // The browser's redirect comes after all of them, and the listener has taken each of them once it answers.
    QUrl url = redirect;
    url.setQuery(QStringLiteral("code=code-7f3a&state=state-9b1e"));
    const CurlPage page = runTask(CurlPage::fetch(url));
    EXPECT_TRUE(page.isCompletePage()) << "curl " << page.curlExit << ", status " << page.status;
    EXPECT_TRUE(page.body.contains(receivedText.toUtf8())) << page.body.toStdString();
    const std::optional<QVariantMap> answer = runTask(std::move(waiting));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value(QStringLiteral("code")).toString(), QStringLiteral("code-7f3a"));

    // This process holds its own end of every connection it opened, and the listener's end of a few.
    const qsizetype bound = held + 2 * LoopbackRedirectReceiver::maximumConnections;
    EXPECT_LE(openDescriptors() - before, bound) << "descriptors opened while " << held << " connections were held";
}

TEST(LoopbackRedirectReceiver, TheBrowsersRequestIsAnsweredThoughIdleConnectionsPastTheBoundArriveRightBehindIt)
{
    const std::unique_ptr<LoopbackRedirectReceiver> receiver = makeReceiver();
    std::optional<std::optional<QVariantMap>> ended;
    const QCoro::Task<void> waiting = keepWhatTheWaitEndsWith(receiver->waitForRedirect(), ended);
    const quint16 port = receiver->redirectUri().port();

    // All before the listener's next turn, so that it accepts them in one batch: the browser connects and sends its
    // request at once, and connections that send nothing follow it, more than the listener holds.
    PlainConnection browserEnd(port);
    ASSERT_TRUE(browserEnd.send("GET /oauth/example?code=code-7f3a&state=state-9b1e HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n\r\n"));
    std::vector<std::unique_ptr<PlainConnection>> idle;
    for (qsizetype i = 0; i < 2 * LoopbackRedirectReceiver::maximumConnections; ++i)
        idle.push_back(std::make_unique<PlainConnection>(port));

    QTcpSocket browser;
    ASSERT_TRUE(browser.setSocketDescriptor(browserEnd.release()));
    QByteArray response;
    QObject::connect(&browser, &QTcpSocket::readyRead, &browser, [&] { response += browser.readAll(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.state() == QAbstractSocket::UnconnectedState; }, 10000));
    response += browser.readAll();
    EXPECT_TRUE(response.startsWith("HTTP/1.1 200 OK\r\n")) << response.toStdString();
    EXPECT_TRUE(response.contains(receivedText.toUtf8())) << response.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 10000)) << "the wait never ended";
    ASSERT_TRUE(ended->has_value());
    EXPECT_EQ((*ended)->value(QStringLiteral("code")).toString(), QStringLiteral("code-7f3a"));
}

} // namespace
} // namespace tarnwick::test
