#pragma once

#include "app/providers/box/box_auth_provider.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "core/storage/token_provider.h"
#include "tests/support/fake_cloud_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarnwick::test {

inline const QString boxClientID = QStringLiteral("tarnwick-box-test-client");
inline const QString adaEmail = QStringLiteral("ada@example.com");
inline const QString adaName = QStringLiteral("Ada Lovelace");
inline const QString backendSecret = QStringLiteral("backend-client-secret");

// One fake cloud for the whole program (with the backend's client secret), named by TARNWICK_ENDPOINTS so every client
// in the process talks to it.
FakeCloudProcess& boxCloud();

// The keyring of the Box sign-ins of the tests, in memory (KeychainStore::shared() while a BoxCloudTest runs).
InMemoryKeychainStore& testKeychain();

// A fresh fake: the account "ada@example.com", Box parts of 1 MiB and sessions from 1 MiB, the client id
// configured, an in-memory keyring and no pending sign-in.
class BoxCloudTest : public ::testing::Test {
protected:
    BoxCloudTest();
    ~BoxCloudTest() override;

    // A token of Ada's for Box, as Box's token endpoint would issue it.
    QString boxToken(qint64 expiresIn = 3600);
    // A sign-in holding a fresh token of Ada's, with her account id and no cached root folder.
    std::shared_ptr<BoxAuthProvider> signedInProvider();
    // Seeds Box items (see the fake's control API) under a folder ("0": the root); answers what was made.
    QJsonArray seed(const QString& parent, const QJsonArray& items);
    QJsonObject tree(const QString& folder = QStringLiteral("0"));
    QJsonObject storedFile(const QString& id);
    QByteArray storedContent(const QString& id, const QString& version = {});
    void boxSettings(const QJsonObject& settings);
    void backendSettings(const QJsonObject& settings);
    int requests(const QString& route) const { return cloud.requestCount(route); }
    void failNext(const QString& method, const QString& path, int status, int count = 1);
    // The id the fake gave Ada.
    QString adaID() const { return m_adaID; }

    FakeCloudProcess& cloud;

private:
    QString m_adaID;
};

// Plays the browser of a Box sign-in: asks Box's authorization page, follows its redirect to the backend's
// callback, and hands the backend's redirect to the app (after `tamper`, when set) to BoxOAuthCoordinator.
class FollowingBrowser {
public:
    bool open(const QUrl& url);

    std::function<void(QUrl&)> tamper;
    QList<QUrl> opened;
    // The app redirects that were handed over, and whether the coordinator took them.
    QList<QUrl> redirects;
    QList<bool> taken;

private:
    QCoro::Task<void> follow(QUrl url);
};

// A Box sign-in whose browser is a FollowingBrowser.
struct SignInRig {
    SignInRig();

    std::shared_ptr<BoxAuthProvider> provider = std::make_shared<BoxAuthProvider>();
    FollowingBrowser browser;
};

// Runs signIn() to its end; the description of the error it ended with, if any.
std::optional<QString> signIn(SignInRig& rig);

// A file of `size` bytes of a fixed pattern (changed by `seed`).
void writePatternFile(const QString& path, qint64 size, quint32 seed = 1);
QByteArray patternBytes(qint64 size, quint32 seed = 1);

// Everything the process's log file holds so far.
QString loggedText();

} // namespace tarnwick::test
