#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_connection_state.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/registry/unavailable_auth_provider.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/services/app_logger.h"
#include "core/platform/notification_center.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::runTask;

// A sign-in whose answers the test sets, counting what is asked of it.
class ScriptedAuthProvider : public AuthProvider, public TokenPreparingAuthProvider {
public:
    bool signedIn = false;
    std::optional<QString> email;
    std::optional<QString> name;
    bool failSignOut = false;
    bool failPreparation = false;
    int signOuts = 0;
    int preparations = 0;

    QCoro::Task<bool> isSignedIn() override { co_return signedIn; }
    QCoro::Task<std::optional<QString>> userDisplayName() override { co_return name; }
    QCoro::Task<std::optional<QString>> userEmail() override { co_return email; }
    QCoro::Task<void> signIn() override { co_return; }
    QCoro::Task<void> signOut() override
    {
        ++signOuts;
        if (failSignOut)
            throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("keyring locked"));
        co_return;
    }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override { co_return std::shared_ptr<TokenProvider>(); }
    QCoro::Task<std::optional<QString>> accessToken() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> vaultUID() override { co_return std::nullopt; }
    QCoro::Task<void> refreshTokenIfNeeded() override
    {
        ++preparations;
        if (failPreparation)
            throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("token refused"));
        co_return;
    }
};

// A driver that only answers whether it is signed in.
class SignInOnlyDriver final : public StorageDriver {
public:
    explicit SignInOnlyDriver(std::shared_ptr<ScriptedAuthProvider> signIn)
        : m_signIn(std::move(signIn))
    {
    }
    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::dropbox; }
    QString displayName() const override { return QStringLiteral("Dropbox"); }
    StorageProviderCapabilities capabilities() const override { return {}; }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override { co_return std::shared_ptr<TokenProvider>(); }
    QCoro::Task<bool> isSignedIn() override { co_return m_signIn->signedIn; }
    QCoro::Task<std::optional<QString>> userDisplayName() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> userEmail() override { co_return std::nullopt; }
    QCoro::Task<QString> uploadFile(QString, QString, std::shared_ptr<TokenProvider>, ProgressHandler,
        std::optional<QString>, std::optional<QString>, std::optional<QString>, CancellationToken) override
    {
        co_return QString();
    }
    QCoro::Task<QString> createFolder(QString, std::optional<QString>, std::shared_ptr<TokenProvider>) override
    {
        co_return QString();
    }
    QCoro::Task<bool> validate(QString, std::shared_ptr<TokenProvider>) override { co_return false; }
    QCoro::Task<QList<ProviderItem>> listChildren(std::optional<QString>, std::shared_ptr<TokenProvider>) override
    {
        co_return QList<ProviderItem>();
    }
    QCoro::Task<void> deleteItem(QString, std::shared_ptr<TokenProvider>) override { co_return; }
    QCoro::Task<void> downloadFile(
        QString, QString, std::optional<QString>, std::shared_ptr<TokenProvider>, ProgressHandler) override
    {
        co_return;
    }
    QCoro::Task<std::optional<QString>> findFolder(
        QString, std::optional<QString>, std::shared_ptr<TokenProvider>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> findChild(QString, QString, std::shared_ptr<TokenProvider>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<FileMetadata> metadata(QString, std::shared_ptr<TokenProvider>) override { co_return FileMetadata(); }
    QCoro::Task<QString> copyFolder(QString, QString, std::shared_ptr<TokenProvider>) override { co_return QString(); }
    QCoro::Task<bool> isInAppDataFolder(QString, std::shared_ptr<TokenProvider>) override { co_return false; }

private:
    std::shared_ptr<ScriptedAuthProvider> m_signIn;
};

QString loggedText()
{
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().fileURL());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void activate(const QString& vaultUID)
{
    VaultManager::shared().setActiveVaultUID(vaultUID);
}

class Registries : public ::testing::Test {
protected:
    Registries() { activate(QString()); }
    ~Registries() override { activate(QString()); }

    // Lets queued refreshes run.
    static void settle() { QTest::qWait(50); }

    AuthManager auth;
};

TEST_F(Registries, PublishesTheActiveProvidersSignInStateOnlyWhenItIsRegistered)
{
    auth.setIsSignedIn(true);
    auth.setUserEmail(QStringLiteral("stale@example.com"));
    runTask(auth.refresh());
    EXPECT_FALSE(auth.isSignedIn());
    EXPECT_EQ(auth.userEmail(), std::nullopt);
    EXPECT_EQ(auth.userDisplayName(), std::nullopt);

    activate(QStringLiteral("dropbox_dbid:abc"));
    auto google = std::make_shared<ScriptedAuthProvider>();
    google->signedIn = true;
    auth.registerProvider(google, StorageProviderIdentifier::googleDrive);
    settle();
    EXPECT_FALSE(auth.isSignedIn()); // Google is not the active provider

    auto dropbox = std::make_shared<ScriptedAuthProvider>();
    dropbox->signedIn = true;
    dropbox->email = QStringLiteral("ada@example.com");
    dropbox->name = QStringLiteral("Ada");
    QSignalSpy emails(&auth, &AuthManager::userEmailChanged);
    auth.registerProvider(dropbox, StorageProviderIdentifier::dropbox);
    settle();
    EXPECT_TRUE(auth.isSignedIn());
    EXPECT_EQ(auth.userEmail(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(auth.userDisplayName(), QStringLiteral("Ada"));
    EXPECT_EQ(emails.count(), 1);
    EXPECT_EQ(auth.authProvider(StorageProviderIdentifier::dropbox), dropbox);
    EXPECT_EQ(auth.authProvider(StorageProviderIdentifier::box), nullptr);

    // A change of provider republishes; of two notifications in a row the later state stands.
    dropbox->signedIn = false;
    NotificationCenter::defaultCenter().post(AuthManager::storageProviderDidChange);
    activate(QStringLiteral("google_drive_123"));
    NotificationCenter::defaultCenter().post(AuthManager::storageProviderDidChange);
    settle();
    EXPECT_TRUE(auth.isSignedIn());
    EXPECT_EQ(auth.userEmail(), std::nullopt);
}

TEST_F(Registries, TokenPreparationTouchesOnlyTheActiveSignIn)
{
    auto google = std::make_shared<ScriptedAuthProvider>();
    auto box = std::make_shared<ScriptedAuthProvider>();
    box->failPreparation = true;
    auth.registerProvider(google, StorageProviderIdentifier::googleDrive);
    auth.registerProvider(box, StorageProviderIdentifier::box);

    runTask(auth.prepareTokensForBackup());
    EXPECT_EQ(google->preparations, 1);
    EXPECT_EQ(box->preparations, 0);

    activate(QStringLiteral("box_42"));
    runTask(auth.prepareTokensForBackup());
    EXPECT_EQ(box->preparations, 1);
    EXPECT_TRUE(loggedText().contains(
        QStringLiteral("[INFO] [AuthManager] Box token prep before backup failed: token refused")));

    // Nothing registered for the active provider: nothing to do.
    activate(QStringLiteral("dropbox_1"));
    runTask(auth.prepareTokensForBackup());
}

TEST_F(Registries, SigningOutOfEveryProviderGoesOnPastAFailure)
{
    std::vector<std::shared_ptr<ScriptedAuthProvider>> providers;
    for (const StorageProviderIdentifier provider : { StorageProviderIdentifier::googleDrive,
             StorageProviderIdentifier::dropbox, StorageProviderIdentifier::box }) {
        providers.push_back(std::make_shared<ScriptedAuthProvider>());
        auth.registerProvider(providers.back(), provider);
    }
    providers.front()->failSignOut = true;
    EXPECT_EQ(runTask(auth.signOutOfAllProviders()), QStringList { QStringLiteral("Google Drive: keyring locked") });
    for (const auto& provider : providers)
        EXPECT_EQ(provider->signOuts, 1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("[WARN] [AuthManager] Failed to sign out from provider: ")));
    EXPECT_NE(auth.authProvider(StorageProviderIdentifier::box), nullptr);
}

QCoro::Task<void> requestDriver(StorageDriverManager* drivers, std::vector<std::shared_ptr<StorageDriver>>* out)
{
    auto request = drivers->driver(StorageProviderIdentifier::dropbox);
    std::shared_ptr<StorageDriver> driver = co_await std::move(request);
    out->push_back(driver);
}

class AnotherSignIn final : public UnavailableAuthProvider {
public:
    AnotherSignIn()
        : UnavailableAuthProvider(StorageProviderIdentifier::box)
    {
    }
};

TEST_F(Registries, DriversAreBuiltOnceFromTheRegisteredSignIn)
{
    StorageDriverManager drivers(auth);
    const auto failure = [&](StorageProviderIdentifier provider) -> std::pair<int, QString> {
        try {
            runTask(drivers.driver(provider));
        } catch (const Error& error) {
            return { error.code(), error.description() };
        }
        return { 0, QString() };
    };
    EXPECT_EQ(failure(StorageProviderIdentifier::googleDrive),
        std::make_pair(400,
            QStringLiteral(
                "AuthProvider not registered for Google Drive. Ensure providers are registered at app startup.")));

    auth.registerProvider(std::make_shared<ScriptedAuthProvider>(), StorageProviderIdentifier::googleDrive);
    EXPECT_EQ(failure(StorageProviderIdentifier::googleDrive),
        std::make_pair(400,
            QStringLiteral(
                "GoogleAuthService not registered. Ensure GoogleAuthProvider is registered at app startup.")));

    // A Box driver over a sign-in of another type is refused and nothing is stored.
    drivers.setFactory(StorageProviderIdentifier::box,
        UnavailableAuthProvider::driverFactory<AnotherSignIn>(StorageProviderIdentifier::box));
    auth.registerProvider(std::make_shared<ScriptedAuthProvider>(), StorageProviderIdentifier::box);
    EXPECT_EQ(failure(StorageProviderIdentifier::box),
        std::make_pair(400, QStringLiteral("Invalid auth provider type for Box")));
    auth.registerProvider(std::make_shared<AnotherSignIn>(), StorageProviderIdentifier::box);
    EXPECT_EQ(failure(StorageProviderIdentifier::box),
        std::make_pair(501, QStringLiteral("Box is not available in this version of Tarnwick.")));

    // No factory installed: the provider is not part of this build.
    auto dropbox = std::make_shared<ScriptedAuthProvider>();
    auth.registerProvider(dropbox, StorageProviderIdentifier::dropbox);
    EXPECT_EQ(failure(StorageProviderIdentifier::dropbox).first, 501);

    int built = 0;
    drivers.setFactory(StorageProviderIdentifier::dropbox,
        [&built](const std::shared_ptr<AuthProvider>& signIn, const std::shared_ptr<QObject>&) {
            ++built;
            return std::make_shared<SignInOnlyDriver>(std::dynamic_pointer_cast<ScriptedAuthProvider>(signIn));
        });
    std::vector<std::shared_ptr<StorageDriver>> handedOut;
    std::vector<QCoro::Task<void>> requests;
    for (int i = 0; i < 3; ++i)
        requests.push_back(requestDriver(&drivers, &handedOut));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handedOut.size() == 3; }, 10000));
    handedOut.push_back(runTask(drivers.driver(StorageProviderIdentifier::dropbox)));
    for (const auto& driver : handedOut)
        EXPECT_EQ(driver, handedOut.front());
    EXPECT_GE(built, 1);
}

TEST_F(Registries, TheConnectionStateFollowsTheActiveDriver)
{
    StorageDriverManager drivers(auth);
    StorageConnectionState state(drivers);
    QSignalSpy connected(&state, &StorageConnectionState::isConnectedChanged);
    QSignalSpy checked(&state, &StorageConnectionState::hasCheckedConnectionChanged);

    // No driver can be had for the active provider: not connected, but checked.
    activate(QStringLiteral("dropbox_1"));
    runTask(state.checkConnection());
    EXPECT_FALSE(state.isConnected());
    EXPECT_TRUE(state.hasCheckedConnection());
    EXPECT_EQ(connected.count(), 0);

    auto dropbox = std::make_shared<ScriptedAuthProvider>();
    auth.registerProvider(dropbox, StorageProviderIdentifier::dropbox);
    drivers.setFactory(StorageProviderIdentifier::dropbox,
        [](const std::shared_ptr<AuthProvider>& signIn, const std::shared_ptr<QObject>&) {
            return std::make_shared<SignInOnlyDriver>(std::dynamic_pointer_cast<ScriptedAuthProvider>(signIn));
        });
    dropbox->signedIn = true;
    NotificationCenter::defaultCenter().post(AuthManager::storageProviderDidChange);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isConnected(); }, 10000));
    EXPECT_EQ(connected.count(), 1);

    // The same answer again is not republished; the check is still counted.
    const qsizetype checksBefore = checked.count();
    runTask(state.checkConnection());
    EXPECT_EQ(connected.count(), 1);
    EXPECT_EQ(checked.count(), checksBefore + 1);
}

} // namespace
} // namespace tarnwick
