#pragma once

#include "app/providers/google_drive/google_user.h"
#include "app/providers/google_drive/sign_in_browser.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "core/storage/token_provider.h"
#include "tests/support/curl_page.h"
#include "tests/support/fake_cloud_process.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarnwick::test {

inline const QString testClientID = QStringLiteral("1234-tarnwick-test.apps.googleusercontent.com");
inline const QString adaEmail = QStringLiteral("ada@example.com");
inline const QString adaName = QStringLiteral("Ada Lovelace");

// The keyring of the Google sign-ins of the tests, in memory (KeychainStore::shared() while a DriveCloudTest runs).
InMemoryKeychainStore& testKeychain();

// A fresh fake cloud state with the account "ada@example.com", the client id configured for sign-ins, and an
// in-memory keyring.
class DriveCloudTest : public ::testing::Test {
protected:
    DriveCloudTest();
    ~DriveCloudTest() override;

    // A token of Ada's for both Drive scopes, as the token endpoint would issue it.
    QString driveToken(qint64 expiresIn = 3599);
    // Seeds Drive items (see the fake's control API) under "root", "appDataFolder" or an id.
    QJsonArray seed(const QString& parent, const QJsonArray& items);
    // The fake's full record of one item (all fields, all revisions).
    QJsonObject storedItem(const QString& id);
    int requests(const QString& route) const { return cloud.requestCount(route); }
    void failNext(const QString& method, const QString& path, int status, int count = 1);

    FakeCloudProcess& cloud;
};

// A token source with a fixed token; refresh() switches to the next token of the list, when there is one.
class FixedTokenProvider final : public TokenProvider {
public:
    explicit FixedTokenProvider(QStringList tokens)
        : m_tokens(std::move(tokens))
    {
    }

    QCoro::Task<QString> accessToken() override;
    QCoro::Task<void> refresh() override;

    int refreshCount() const { return m_refreshes; }

private:
    QStringList m_tokens;
    int m_current = 0;
    int m_refreshes = 0;
};

// Plays the user's browser: asks Google's authorization page, which the fake answers at once with a redirect, and
// follows that redirect to the application's loopback address.
class FollowingBrowser final : public SignInBrowser {
public:
    bool canPresent() const override { return presentable; }
    bool open(const QUrl& url) override;

    bool presentable = true;
    // Changes the redirect before it is followed (a forged answer); one it empties is not followed.
    std::function<void(QUrl&)> tamper;
    QList<QUrl> opened;
    QStringList codes; // every authorization code the fake issued
    // What the program's loopback address answered each redirect followed, as it arrives.
    std::shared_ptr<QList<CurlPage>> loopbackPages = std::make_shared<QList<CurlPage>>();

private:
    QCoro::Task<void> follow(QUrl url);
};

// Everything the process's log file holds so far.
QString loggedText();

// A signed-in Google user holding a token the fake issued directly.
GoogleUser signedInAda(const QString& accessToken);

} // namespace tarnwick::test
