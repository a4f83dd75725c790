#include "dropbox_test_support.h"

#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "core/platform/provider_network.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkReply>
#include <QThread>
#include <QUrlQuery>

#include <memory>

namespace tarnwick::test {

InMemoryKeychainStore& testKeychainStore()
{
    // Made once and never deleted, so the store outlives every test and is not destroyed during
    // static teardown.
    static InMemoryKeychainStore* store = new InMemoryKeychainStore();
    return *store;
}

HeldKeychainStore& heldTestKeychainStore()
{
    // Wraps the same in-memory store, so anything written through it lands where
    // testKeychainStore() reads.
    static HeldKeychainStore* store = new HeldKeychainStore(testKeychainStore());
    return *store;
}

KeychainService& testKeychain()
{
    static KeychainService* keychain
        = new KeychainService(KeychainService::defaultServiceName(), &heldTestKeychainStore());
    return *keychain;
}

DropboxCloudTest::DropboxCloudTest()
    : cloud(FakeCloudProcess::shared())
{
    // The fake is reset before the account is created. Read and write failures injected by an
    // earlier test are cleared before the keyring is emptied.
    cloud.reset();
    cloud.createAccount(adaEmail, adaName);
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::dropboxAppKeyKey), testAppKey);
    testKeychainStore().setFailure(std::nullopt);
    testKeychainStore().setReadFailure(std::nullopt);
    testKeychainStore().deleteAll(KeychainService::defaultServiceName());
}

DropboxCloudTest::~DropboxCloudTest()
{
    // Clears the app key override so it does not carry over to tests outside this fixture.
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::dropboxAppKeyKey), std::nullopt);
}

std::pair<QString, QString> DropboxCloudTest::issueTokens(qint64 expiresIn)
{
    // The grant names Ada, every Dropbox scope and the test app. Missing fields in the reply give
    // empty strings, since that is what QJsonValue::toString() returns for non-strings.
    const QJsonObject grant
        = cloud
              .control("POST", QStringLiteral("/tokens"),
                  { { QStringLiteral("account"), adaEmail },
                      { QStringLiteral("scopes"), QJsonArray::fromStringList(dropboxScopes) },
                      { QStringLiteral("clientId"), testAppKey }, { QStringLiteral("expiresIn"), expiresIn },
                      { QStringLiteral("refreshToken"), true } })
              .json();
    return { grant.value(QStringLiteral("accessToken")).toString(),
        grant.value(QStringLiteral("refreshToken")).toString() };
}

QString DropboxCloudTest::issueToken(qint64 expiresIn)
{
    return issueTokens(expiresIn).first;
}

QJsonArray DropboxCloudTest::seed(const QJsonArray& items, const QString& parent)
{
    const FakeCloudProcess::Reply reply
        = cloud.control("POST", QStringLiteral("/dropbox/accounts/%1/items").arg(adaEmail),
            { { QStringLiteral("items"), items }, { QStringLiteral("parent"), parent } });
    // A bad status is recorded but not fatal; the items returned are then whatever the reply
    // holds.
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    return reply.json().value(QStringLiteral("items")).toArray();
}

QJsonObject DropboxCloudTest::tree()
{
    return cloud.control("GET", QStringLiteral("/dropbox/accounts/%1/tree").arg(adaEmail)).json();
}

QByteArray DropboxCloudTest::storedContent(const QString& path)
{
    // The path is fully percent-encoded, slashes included: "/large.bin" becomes "%2Flarge.bin".
    const FakeCloudProcess::Reply reply = cloud.control("GET",
        QStringLiteral("/dropbox/accounts/%1/content?path=%2")
            .arg(adaEmail, QString::fromLatin1(QUrl::toPercentEncoding(path))));
    // Any non-200 answer reads as empty, so a missing file and an empty file look the same here.
    return reply.status == 200 ? reply.body : QByteArray();
}

void DropboxCloudTest::failNext(const QString& path, int status, int count, const QString& reason)
{
    QJsonObject fault { { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("path"), path },
        { QStringLiteral("status"), status }, { QStringLiteral("count"), count } };
    // The reason field is sent only when one is given.
    if (!reason.isEmpty())
        fault.insert(QStringLiteral("reason"), reason);
    cloud.addFault(fault);
}

void DropboxCloudTest::dropNext(const QString& path, int count)
{
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("path"), path },
        { QStringLiteral("afterBytes"), 0 }, { QStringLiteral("count"), count } });
}

std::shared_ptr<DropboxAuthProvider> DropboxCloudTest::makeAuthProvider(
    std::shared_ptr<SignInBrowser> browser, bool restoreOnCreation)
{
    DropboxAuthProvider::Options options;
    // A null browser is replaced with a FollowingBrowser, so every provider made here can complete
    // a sign-in.
    options.browser = browser ? std::move(browser) : std::make_shared<FollowingBrowser>();
    options.keychain = &testKeychain();
    options.restoreOnCreation = restoreOnCreation;
    return std::make_shared<DropboxAuthProvider>(options);
}

QCoro::Task<QString> FixedTokens::accessToken()
{
    ++m_accesses;
    // value() gives an empty string when the list is empty, so FixedTokens({}) yields empty tokens
    // instead of failing.
    co_return m_tokens.value(m_current);
}

QCoro::Task<void> FixedTokens::refresh()
{
    // Stops at the last token: with {"a", "b"}, the first refresh moves to "b" and later refreshes
    // stay there.
    if (m_current + 1 < m_tokens.size())
        ++m_current;
    co_return;
}

bool FollowingBrowser::open(const QUrl& url)
{
    // The URL is recorded even when opening fails, so a test can see the attempt.
    opened.append(url);
    if (!opens)
        return false;
    // follow() is started and not awaited, so open() returns true while the fetch and the redirect
    // are still under way.
    auto following = follow(url);
    Q_UNUSED(following);
    return true;
}

void FollowingBrowser::visit(const QUrl& url)
{
    redirects.append(url);
    // The unique_ptr owns the reply until deleteLater is connected; release() then leaves its
    // deletion to the finished signal.
    std::unique_ptr<QNetworkReply> reply(m_loopback.get(QNetworkRequest(url)));
    QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), &QObject::deleteLater);
    reply.release();
}

QCoro::Task<void> FollowingBrowser::follow(QUrl url)
{
    auto fetching = ProviderNetwork::send(ProviderNetwork::request(url));
    const HttpReply page = co_await std::move(fetching);
    // A reply without a Location header gives an empty URL, which is still passed to tamper and
    // visit.
    QUrl location = QUrl::fromEncoded(page.header(QStringLiteral("Location")).value_or(QString()).toUtf8());
    if (tamper)
        tamper(location);
    visit(location);
}

InstantSleeper::InstantSleeper()
{
    Sleeper::setSharedForTesting(this);
}

InstantSleeper::~InstantSleeper()
{
    Sleeper::setSharedForTesting(nullptr);
}

QCoro::Task<void> InstantSleeper::sleep(std::chrono::milliseconds duration)
{
    // Off the main thread it really waits, using a TimerSleeper. On the main thread it records the
    // duration and returns without waiting.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        TimerSleeper real;
        auto waiting = real.sleep(duration);
        co_await std::move(waiting);
        co_return;
    }
    // sleeps() reads the same list under this mutex.
    const std::lock_guard lock(m_mutex);
    m_sleeps.push_back(duration);
}

std::vector<std::chrono::milliseconds> InstantSleeper::sleeps() const
{
    const std::lock_guard lock(m_mutex);
    return m_sleeps;
}

QString loggedText()
{
    // Flushed first so that buffered lines are in the file; an unreadable file gives empty text.
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().fileURL());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Unsigned arithmetic wraps modulo 2^32. Each byte is the top 8 bits of the state after one
    // step, so the same size and seed always give the same bytes.
    quint32 state = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace tarnwick::test
