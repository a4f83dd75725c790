#pragma once

#include "app/encryption/keychain_service.h"
#include "app/engine/sign_in/sign_in_browser.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "core/sleeper.h"
#include "core/storage/token_provider.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/held_keychain_store.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick {
class DropboxAuthProvider;
}

namespace tarnwick::test {

inline const QString testAppKey = QStringLiteral("tarnwick-test-app");
inline const QString adaEmail = QStringLiteral("ada@example.com");
inline const QString adaName = QStringLiteral("Ada Lovelace");
inline const QStringList dropboxScopes { QStringLiteral("account_info.read"), QStringLiteral("files.content.read"),
    QStringLiteral("files.content.write"), QStringLiteral("files.metadata.read"),
    QStringLiteral("files.metadata.write") };
constexpr qint64 mebibyte = 1024 * 1024;
constexpr qint64 block = 4 * mebibyte;

// The keyring the Dropbox sign-ins of the tests use, in memory.
InMemoryKeychainStore& testKeychainStore();
// The same, in front of which a test may hold the keyring's answers (an unlock prompt); the sign-ins' keyring.
HeldKeychainStore& heldTestKeychainStore();
KeychainService& testKeychain();

// A fresh fake state with the account "ada@example.com", the app key configured, and an empty keyring.
class DropboxCloudTest : public ::testing::Test {
public:
    DropboxCloudTest();
    ~DropboxCloudTest() override;

    // An access token of Ada's with every Dropbox scope, issued to the test app.
    QString issueToken(qint64 expiresIn = 14400);
    // The access and refresh token of such a grant.
    std::pair<QString, QString> issueTokens(qint64 expiresIn = 14400);
    // Seeds items (see the fake's control API) under `parent` ("" is the root).
    QJsonArray seed(const QJsonArray& items, const QString& parent = {});
    QJsonObject tree();
    // The newest content at `path`; empty when there is none.
    QByteArray storedContent(const QString& path);
    int requests(const QString& route) const { return cloud.requestCount(route); }
    // A status fault in Dropbox's shape on the next `count` requests to `path` ("*" patterns allowed).
    void failNext(const QString& path, int status, int count = 1, const QString& reason = {});
    // Breaks the next `count` requests to `path` before any answer.
    void dropNext(const QString& path, int count = 1);
    // A sign-in over the test keyring; it does not restore by itself unless asked to.
    std::shared_ptr<DropboxAuthProvider> makeAuthProvider(
        std::shared_ptr<SignInBrowser> browser = nullptr, bool restoreOnCreation = false);

    FakeCloudProcess& cloud;
};

// A token source with a fixed token; refresh() switches to the next one of the list, when there is one.
class FixedTokens final : public TokenProvider {
public:
    explicit FixedTokens(QStringList tokens)
        : m_tokens(std::move(tokens))
    {
    }

    QCoro::Task<QString> accessToken() override;
    QCoro::Task<void> refresh() override;

    int accessCount() const { return m_accesses; }

private:
    QStringList m_tokens;
    int m_current = 0;
    int m_accesses = 0;
};

// Plays the user's browser: asks Dropbox's authorization page, which the fake answers at once with a redirect, and
// follows that redirect to the application's loopback address.
class FollowingBrowser final : public SignInBrowser {
public:
    bool canPresent() const override { return true; }
    bool open(const QUrl& url) override;

    bool opens = true;
    // Changes the redirect before it is followed (a forged or stale answer); more redirects can be sent from here.
    std::function<void(QUrl&)> tamper;
    QList<QUrl> opened;
    QList<QUrl> redirects; // every redirect as followed

    // Sends the browser to `url` as a redirect would (a second answer).
    void visit(const QUrl& url);

private:
    QCoro::Task<void> follow(QUrl url);

    QNetworkAccessManager m_loopback;
};

// Waits on the main thread end at once and are recorded; waits on other threads (the upload state store's delayed
// writes) really wait. Installs itself as the shared sleeper while it lives.
class InstantSleeper final : public Sleeper {
public:
    InstantSleeper();
    ~InstantSleeper() override;
    InstantSleeper(const InstantSleeper&) = delete;
    InstantSleeper& operator=(const InstantSleeper&) = delete;

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    std::vector<std::chrono::milliseconds> sleeps() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// Everything the process's log file holds so far.
QString loggedText();

// `size` bytes of a repeatable pattern that differs per seed.
QByteArray patternBytes(qint64 size, quint32 seed = 1);

} // namespace tarnwick::test
