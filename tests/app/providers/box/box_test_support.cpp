/*
 * Shared ground for the Box tests: one fake cloud process that knows the backend's client secret,
 * an in-memory keyring installed as the shared keychain, and helpers that drive the fake through
 * its control API to seed items, read trees and content, change settings and arm faults. Each
 * BoxCloudTest resets the fake, makes the test account and sets the client-id override. Its
 * destructor removes the keyring and the override again, and a pending sign-in is ended with an
 * error at both start and end. FollowingBrowser plays the browser by following HTTP redirects and
 * handing the app's redirect to the coordinator.
 */
#include "box_test_support.h"

#include "app/encryption/keychain_service.h"
#include "app/providers/box/box_oauth_coordinator.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/keychain/keychain_store.h"
#include "core/error.h"
#include "core/platform/provider_network.h"
#include "tests/support/run_task.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tarnwick::test {

FakeCloudProcess& boxCloud()
{
    FakeCloudProcess::Options options;
    // The backend secret reaches the fake process as extra command-line arguments.
    options.extraArguments = { QStringLiteral("--box-client-secret"), backendSecret };
    return FakeCloudProcess::shared(options);
}

InMemoryKeychainStore& testKeychain()
{
    // Allocated once and never deleted, so the keyring outlives every test and static destruction.
    static InMemoryKeychainStore* store = new InMemoryKeychainStore();
    return *store;
}

BoxCloudTest::BoxCloudTest()
    : cloud(boxCloud())
{
    // Reset comes first, so items, faults and request counts of an earlier test are gone before
    // the account is made.
    cloud.reset();
    // Going through QVariant turns the id into text whether the fake answers with a JSON number or
    // a string.
    m_adaID = cloud.createAccount(adaEmail, adaName).value(QStringLiteral("id")).toVariant().toString();
    boxSettings(
        { { QStringLiteral("partSize"), 1024 * 1024 }, { QStringLiteral("minimumSessionFileSize"), 1024 * 1024 } });
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::boxClientIDKey), boxClientID);
    // Injected failures and every stored item are cleared before the keyring becomes the shared
    // one.
    testKeychain().setFailure(std::nullopt);
    testKeychain().setReadFailure(std::nullopt);
    testKeychain().deleteAll(KeychainService::defaultServiceName());
    KeychainStore::setSharedForTesting(&testKeychain());
    // A sign-in left waiting by an earlier test ends here.
    if (BoxOAuthCoordinator::hasPendingSignIn())
        BoxOAuthCoordinator::resumeWith(std::make_exception_ptr(std::runtime_error("test ended")));
}

BoxCloudTest::~BoxCloudTest()
{
    // A sign-in still waiting is ended with an error before the shared keychain is unset.
    if (BoxOAuthCoordinator::hasPendingSignIn())
        BoxOAuthCoordinator::resumeWith(std::make_exception_ptr(std::runtime_error("test ended")));
    KeychainStore::setSharedForTesting(nullptr);
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::boxClientIDKey), std::nullopt);
}

QString BoxCloudTest::boxToken(qint64 expiresIn)
{
    // Same scope and client id that a sign-in asks for.
    return cloud.issueToken(adaEmail, { QStringLiteral("root_readwrite") }, expiresIn, boxClientID);
}

std::shared_ptr<BoxAuthProvider> BoxCloudTest::signedInProvider()
{
    auto provider = std::make_shared<BoxAuthProvider>();
    BoxAccessToken token;
    token.accessToken = boxToken();
    token.accountID = m_adaID;
    // No folder id is set, so the provider starts without a cached root folder.
    runTask(provider->applyToken(token));
    return provider;
}

QJsonArray BoxCloudTest::seed(const QString& parent, const QJsonArray& items)
{
    const FakeCloudProcess::Reply reply = cloud.control("POST", QStringLiteral("/box/accounts/%1/items").arg(adaEmail),
        { { QStringLiteral("items"), items }, { QStringLiteral("parent"), parent } });
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function; a failed seed
    // still returns whatever items the reply holds.
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    return reply.json().value(QStringLiteral("items")).toArray();
}

QJsonObject BoxCloudTest::tree(const QString& folder)
{
    return cloud.control("GET", QStringLiteral("/box/accounts/%1/tree?folder=%2").arg(adaEmail, folder)).json();
}

QJsonObject BoxCloudTest::storedFile(const QString& id)
{
    return cloud.control("GET", QStringLiteral("/box/accounts/%1/files/%2").arg(adaEmail, id)).json();
}

QByteArray BoxCloudTest::storedContent(const QString& id, const QString& version)
{
    QString path = QStringLiteral("/box/accounts/%1/files/%2/content").arg(adaEmail, id);
    // An empty version reads the current content.
    if (!version.isEmpty())
        path += QStringLiteral("?version=") + version;
    return cloud.control("GET", path).body;
}

void BoxCloudTest::boxSettings(const QJsonObject& settings)
{
    const FakeCloudProcess::Reply reply = cloud.control("PUT", QStringLiteral("/box/settings"), settings);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
}

void BoxCloudTest::backendSettings(const QJsonObject& settings)
{
    const FakeCloudProcess::Reply reply = cloud.control("PUT", QStringLiteral("/box/backend"), settings);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
}

void BoxCloudTest::failNext(const QString& method, const QString& path, int status, int count)
{
    // A "status" fault: the fake answers `count` matching requests with `status`.
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("method"), method },
        { QStringLiteral("path"), path }, { QStringLiteral("status"), status }, { QStringLiteral("count"), count } });
}

bool FollowingBrowser::open(const QUrl& url)
{
    opened.append(url);
    // The coroutine is started and its task is dropped, so open reports success without waiting
    // for the hops.
    auto following = follow(url);
    Q_UNUSED(following);
    return true;
}

QCoro::Task<void> FollowingBrowser::follow(QUrl url)
{
    // Box's page approves at once and sends the browser to the backend, which sends it on to the app.
    for (int hop = 0; hop < 2; ++hop) {
        // Each hop fetches the URL and takes its Location. Box's page leads to the backend's
        // callback, which leads to the app's own scheme.
        auto fetching = ProviderNetwork::send(ProviderNetwork::request(url));
        const HttpReply page = co_await std::move(fetching);
        url = QUrl::fromEncoded(page.header(QStringLiteral("Location")).value_or(QString()).toUtf8());
        // The loop stops at the first non-http URL, or after two hops. A missing Location gives an
        // empty URL, which ends the loop too.
        if (url.scheme().startsWith(QLatin1String("http")) == false)
            break;
    }
    if (tamper)
        tamper(url);
    redirects.append(url);
    // Whether the coordinator took the redirect is recorded alongside it.
    taken.append(BoxOAuthCoordinator::handleRedirect(url));
}

SignInRig::SignInRig()
{
    // The lambda holds this, so the opener always drives this rig's own browser.
    provider->setBrowserOpener([this](const QUrl& url) { return browser.open(url); });
}

std::optional<QString> signIn(SignInRig& rig)
{
    try {
        runTask(rig.provider->signIn());
    } catch (const Error& error) {
        // Only Error is turned into a description; other exceptions propagate.
        return error.description();
    }
    return std::nullopt;
}

QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is mixed into the starting state, so the same size and seed always give the same
    // bytes.
    quint32 state = 0x9E3779B9u ^ (seed * 2654435761u);
    for (qint64 i = 0; i < size; ++i) {
        // Three xorshift steps per byte; only the low eight bits of the state are stored.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

void writePatternFile(const QString& path, qint64 size, quint32 seed)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // ASSERT is usable here because the function returns void; a short write fails the test.
    ASSERT_EQ(file.write(patternBytes(size, seed)), size);
}

QString loggedText()
{
    // The log is flushed first so recent lines are in the file; an unreadable file gives empty
    // text.
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().fileURL());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace tarnwick::test
