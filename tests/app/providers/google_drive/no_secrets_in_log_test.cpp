// No token, code or ID token that the fake issued reaches the log, through a sign-in, refreshes, a restore and the
// Drive work of a backup and a restore, failures included.

#include "google_drive_test_support.h"

#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_registration.h"
#include "app/providers/google_drive/google_sign_in_client.h"
#include "app/services/app_logger.h"
#include "core/error.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>

namespace tarnwick::test {
namespace {

class NoSecretsInLog : public DriveCloudTest {
protected:
    // Every secret the user object holds now.
    void collect(const GoogleUser& user)
    {
        secrets.append(user.accessToken);
        secrets.append(user.refreshToken);
        if (user.idToken)
            secrets.append(*user.idToken);
    }

    QStringList secrets;
};

TEST_F(NoSecretsInLog, AFullSignInBackupAndRestoreLogsNoSecret)
{
    FakeClock clock(QDateTime::currentDateTimeUtc());
    auto browser = std::make_shared<FollowingBrowser>();
    auto service = std::make_shared<GoogleAuthService>(std::make_shared<GoogleSignInClient>(browser));

    // A refused consent first, so the failure path logs too.
    cloud.control("PUT", QStringLiteral("/oauth/google"), { { QStringLiteral("deny"), true } });
    service->signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loggedText().contains(QStringLiteral("Sign-in error: ")); }, 10000));
    cloud.control("PUT", QStringLiteral("/oauth/google"), { { QStringLiteral("deny"), false } });
    service->signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->isSignedIn(); }, 10000));
    collect(*service->signedInUser());

    AuthManager authManager;
    StorageDriverManager drivers(authManager);
    registerGoogleDriveProvider(authManager, drivers, service);
    const std::shared_ptr<StorageDriver> driver = runTask(drivers.driver(StorageProviderIdentifier::googleDrive));
    const std::shared_ptr<TokenProvider> tokens = runTask(driver->tokenProvider());
    ASSERT_TRUE(tokens);

    // Backup side: the root, a folder in it, a lookup, a failing delete.
    const QString root
        = runTask(driver->createFolder(QStringLiteral("TarnwickBackup"), QStringLiteral("appDataFolder"), tokens));
    EXPECT_EQ(runTask(driver->findFolder(QStringLiteral("TarnwickBackup"), std::nullopt, tokens)), root);
    runTask(driver->createFolder(QStringLiteral("Documents"), root, tokens));
    EXPECT_THROW(runTask(driver->deleteItem(QStringLiteral("1missing"), tokens)), Error);

    // The server stops accepting the token: the listing refreshes it and goes on.
    cloud.control("POST", QStringLiteral("/tokens/expire"),
        { { QStringLiteral("accessToken"), service->signedInUser()->accessToken } });
    EXPECT_EQ(runTask(driver->listChildren(root, tokens)).size(), 1);
    collect(*service->signedInUser());

    // Restore side: a revision and a failed download; the token expires on our clock and is refreshed.
    const QString fileID = seed(root,
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("a.txt") },
            { QStringLiteral("content"), QStringLiteral("now") },
            { QStringLiteral("revisions"),
                QJsonArray { QJsonObject { { QStringLiteral("content"), QStringLiteral("before") } } } } } })
                               .at(0)
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();
    clock.advance(std::chrono::hours(1));
    TempEnvironment local;
    runTask(driver->downloadFile(fileID, local.path(QStringLiteral("a.txt")), std::nullopt, tokens, {}));
    collect(*service->signedInUser());
    EXPECT_THROW(
        runTask(driver->downloadFile(fileID, local.path(QStringLiteral("b.txt")), QStringLiteral("nope"), tokens, {})),
        Error);
    // Refused again after its token was renewed.
    failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files/*"), 401, 2);
    EXPECT_THROW(runTask(driver->metadata(fileID, tokens)), Error);

    // A restart restores the sign-in.
    auto restarted = std::make_shared<GoogleAuthService>(std::make_shared<GoogleSignInClient>(browser));
    restarted->restorePreviousSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !restarted->isRestoring(); }, 10000));
    ASSERT_TRUE(restarted->isSignedIn());
    collect(*restarted->signedInUser());

    secrets.append(browser->codes);
    secrets.removeAll(QString());
    secrets.removeDuplicates();
    ASSERT_GE(secrets.size(), 6);

    const QString log = loggedText();
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully signed in as Ada Lovelace")));
    EXPECT_TRUE(log.contains(QStringLiteral("Sign-in error: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("DriveDownloadManager: Failed fileId=")));
    for (const QString& secret : secrets) {
        EXPECT_FALSE(log.contains(secret)) << "the log holds a secret of " << secret.size() << " characters";
        // Nor any recognisable part of one.
        EXPECT_FALSE(log.contains(secret.left(16)));
    }
}

} // namespace
} // namespace tarnwick::test
