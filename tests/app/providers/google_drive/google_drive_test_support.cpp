#include "google_drive_test_support.h"

#include "app/providers/google_drive/google_token_store.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/keychain/keychain_store.h"
#include "core/clock.h"
#include "core/platform/provider_network.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QJsonArray>
#include <QUrlQuery>

namespace tarnwick::test {

InMemoryKeychainStore& testKeychain()
{
    static InMemoryKeychainStore* store = new InMemoryKeychainStore();
    return *store;
}

DriveCloudTest::DriveCloudTest()
    : cloud(FakeCloudProcess::shared())
{
    cloud.reset();
    cloud.createAccount(adaEmail, adaName);
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::googleClientIDKey), testClientID);
    testKeychain().setFailure(std::nullopt);
    testKeychain().setReadFailure(std::nullopt);
    testKeychain().deleteAll(QStringLiteral("com.quorvane.Tarnwick.google-signin"));
    KeychainStore::setSharedForTesting(&testKeychain());
}

DriveCloudTest::~DriveCloudTest()
{
    // Keyring work the test left under way (a sign-out's removal ends after signOut() returns) ends in the test
    // keyring, not in the user's nor in one a test set up for itself and has dropped: the sign-in's keyring calls run
    // in order, so one more call ends after them.
    KeychainStore::setSharedForTesting(&testKeychain());
    try {
        runTask(GoogleTokenStore().load());
    } catch (...) {
        // A keyring the test left failing has still answered.
    }
    KeychainStore::setSharedForTesting(nullptr);
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::googleClientIDKey), std::nullopt);
}

QString DriveCloudTest::driveToken(qint64 expiresIn)
{
    return cloud.issueToken(
        adaEmail, { FakeCloudProcess::driveAppDataScope, FakeCloudProcess::driveFileScope }, expiresIn, testClientID);
}

QJsonArray DriveCloudTest::seed(const QString& parent, const QJsonArray& items)
{
    return cloud.seedDrive(adaEmail, parent, items);
}

QJsonObject DriveCloudTest::storedItem(const QString& id)
{
    return cloud.control("GET", QStringLiteral("/drive/accounts/%1/files/%2").arg(adaEmail, id)).json();
}

void DriveCloudTest::failNext(const QString& method, const QString& path, int status, int count)
{
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("method"), method },
        { QStringLiteral("path"), path }, { QStringLiteral("status"), status }, { QStringLiteral("count"), count } });
}

QCoro::Task<QString> FixedTokenProvider::accessToken()
{
    co_return m_tokens.value(m_current);
}

QCoro::Task<void> FixedTokenProvider::refresh()
{
    ++m_refreshes;
    if (m_current + 1 < m_tokens.size())
        ++m_current;
    co_return;
}

bool FollowingBrowser::open(const QUrl& url)
{
    opened.append(url);
    auto following = follow(url);
    Q_UNUSED(following);
    return true;
}

QCoro::Task<void> FollowingBrowser::follow(QUrl url)
{
    auto fetching = ProviderNetwork::send(ProviderNetwork::request(url));
    const HttpReply page = co_await std::move(fetching);
    QUrl location = QUrl::fromEncoded(page.header(QStringLiteral("Location")).value_or(QString()).toUtf8());
    const QString code = QUrlQuery(location).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!code.isEmpty())
        codes.append(code);
    if (tamper)
        tamper(location);
    // The test took the redirect to follow it itself: a visit of nothing would leave a curl running past the test.
    if (location.isEmpty())
        co_return;
    // The list outlives a browser that goes before the program answers.
    const std::shared_ptr<QList<CurlPage>> pages = loopbackPages;
    auto visiting = CurlPage::fetch(location);
    pages->append(co_await std::move(visiting));
}

QString loggedText()
{
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().fileURL());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

GoogleUser signedInAda(const QString& accessToken)
{
    GoogleUser user;
    user.profile = GoogleUser::Profile { adaName, adaEmail };
    user.userID = QStringLiteral("100000000000000000001");
    user.accessToken = accessToken;
    user.accessTokenExpiry = Clock::shared().now().addSecs(3000);
    user.refreshToken = QStringLiteral("no-refresh-token");
    user.grantedScopes = { FakeCloudProcess::driveAppDataScope, FakeCloudProcess::driveFileScope };
    return user;
}

} // namespace tarnwick::test
