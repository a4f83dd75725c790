// Box token refresh through the backend, the restore at launch, and the token provider over the sign-in.

#include "box_test_support.h"

#include "app/encryption/keychain_service.h"
#include "app/engine/registry/auth_manager.h"
#include "app/providers/box/box_driver.h"
#include "app/providers/box/box_driver_errors.h"
#include "app/providers/box/box_token_provider.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/keychain_store.h"
#include "app/services/keychain/keyring_writes_under_way.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "core/platform/refused_token_retry.h"
#include "tests/support/fake_clock.h"
#include "tests/support/held_keychain_store.h"
#include "tests/support/keyring_unlock_order.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QTest>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// The six keyring accounts a Box sign-in can write; storedItemCount walks only these, so an item
// saved under any other account is never counted.
const std::vector<const char*> allItems { BoxAuthProvider::tokenKeychainKey, BoxAuthProvider::refreshTokenKeychainKey,
    BoxAuthProvider::accountIdKeychainKey, BoxAuthProvider::tokenExpiresAtKeychainKey,
    BoxAuthProvider::sessionIdKeychainKey, BoxAuthProvider::folderIdKeychainKey };

// Reads one item of the default keychain service through whichever store is shared at that moment
// (the fixture's held keyring while a test runs) and decodes it from UTF-8; an absent item gives
// nullopt.
std::optional<QString> item(const char* account)
{
    const std::optional<QByteArray> bytes
        = KeychainStore::shared().load(KeychainService::defaultServiceName(), QString::fromLatin1(account));
    return bytes ? std::optional(QString::fromUtf8(*bytes)) : std::nullopt;
}

// Writes straight into the shared store, the way a later launch would find it, for example an
// altered expiry or a token Box refuses.
void storeItem(const char* account, const QString& value)
{
    KeychainStore::shared().save(KeychainService::defaultServiceName(), QString::fromLatin1(account), value.toUtf8());
}

// Counts how many of the six accounts hold a value: 0 means every sign-in item is gone, and the
// tests compare the count before and after a step to show that nothing was deleted.
int storedItemCount()
{
    int count = 0;
    for (const char* account : allItems)
        count += item(account) ? 1 : 0;
    return count;
}

// Awaits task and swallows any exception, so ended is set whether the task returned or threw; only
// a task that never resumes leaves it false.
QCoro::Task<void> noteTheEnd(QCoro::Task<void> task, bool& ended)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    ended = true;
}

// Whether `task` ends within `limit` of running the event loop: a task that never resumes fails the test instead of
// hanging it.
bool endsWithin(QCoro::Task<void> task, std::chrono::milliseconds limit)
{
    bool ended = false;
    // watching must stay alive until the wait below is over, because it is the coroutine that sets
    // ended.
    auto watching = noteTheEnd(std::move(task), ended);
    // qWaitFor spins the event loop until the predicate holds or limit runs out; 20s becomes 20000
    // milliseconds, and running out gives false instead of a hung test.
    return QTest::qWaitFor([&] { return ended; }, int(limit.count()));
}

// Runs run and returns the description of the Error it throws, or an empty string when it returns
// normally; exceptions of other types pass through.
QString errorText(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Error& error) {
        return error.description();
    }
    return QString();
}

class BoxTokenRefresh : public BoxCloudTest {
protected:
    // For the length of each test, every KeychainStore::shared() call made by the code under test
    // goes through the held keyring; the destructor puts the plain test keychain back.
    BoxTokenRefresh() { KeychainStore::setSharedForTesting(&keyring); }
    ~BoxTokenRefresh() override { KeychainStore::setSharedForTesting(&testKeychain()); }

    // Signs Ada in through the backend; the sign-in keeps a backend session.
    std::shared_ptr<BoxAuthProvider> signedInThroughBackend()
    {
        // The sign-in must end without an error (nullopt); the provider outlives the rig through
        // the shared pointer it returns.
        SignInRig rig;
        EXPECT_EQ(signIn(rig), std::nullopt);
        return rig.provider;
    }

    void dropConnections(const QString& path)
    {
        // Resets every connection to path before any byte is answered; this stays in force until
        // the faults are cleared with DELETE /faults.
        cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("path"), path },
            { QStringLiteral("afterBytes"), 0 }, { QStringLiteral("count"), -1 } });
    }

    // Counts the backend refresh requests the fake cloud has recorded since its counters were last
    // cleared.
    int backendRefreshes() const { return requests(QStringLiteral("box.backend.refresh")); }

    // The test keyring, held while callers arrive at a refresh: the refresh then waits at its keyring read until they
    // all have. A refresh whose every step is already done can end within the call that started it.
    HeldKeychainStore keyring { testKeychain() };
};

TEST_F(BoxTokenRefresh, CallersArrivingTogetherShareOneBackendRefresh)
{
    const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
    // Kept to show that the shared refresh replaced the token.
    const QString before = *provider->currentAccessToken();
    // Clears the counters so that the sign-in's own requests are not counted.
    cloud.control("DELETE", QStringLiteral("/counters"));

    // While the keyring is held, the first refresh stops at its keyring read, so the second and
    // third calls arrive during it and join it instead of starting their own.
    keyring.hold();
    auto first = provider->refreshAccessToken();
    auto second = provider->refreshAccessToken();
    auto third = provider->tryRefreshFor401();
    // Releasing lets the single refresh go on, and all three tasks end with its result.
    keyring.release();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_TRUE(runTask(std::move(third)));

    // One backend request served all three callers.
    EXPECT_EQ(backendRefreshes(), 1);
    EXPECT_NE(*provider->currentAccessToken(), before);
    // The renewed token was written to the keyring as well as kept in memory.
    EXPECT_EQ(item(BoxAuthProvider::tokenKeychainKey), provider->currentAccessToken());
    // The account id is never changed by a refresh.
    EXPECT_EQ(provider->accountId(), adaID());
    // Once it has ended, the next call refreshes again.
    runTask(provider->refreshAccessToken());
    // A second request shows that the shared refresh was let go once it ended, instead of being
    // handed back again.
    EXPECT_EQ(backendRefreshes(), 2);
}

TEST_F(BoxTokenRefresh, ReauthenticateSignsOutClearsEveryItemAndAnnouncesIt)
{
    const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
    // A backend sign-in writes at least five of the six items.
    ASSERT_GE(storedItemCount(), 5);
    // From here on the backend answers every refresh with REAUTHENTICATE.
    backendSettings({ { QStringLiteral("refuseRefresh"), true } });
    QObject context;
    int announcements = 0;
    // announcements counts storageProviderDidChange posts while context lives; the REAUTHENTICATE
    // refusal must be announced once, not once per caller.
    NotificationCenter::defaultCenter().observe(
        AuthManager::storageProviderDidChange, &context, [&](const QVariantMap&) { ++announcements; });
    cloud.control("DELETE", QStringLiteral("/counters"));

    // Same hold as above, so refreshAccessToken joins the refresh that tryRefreshFor401 has
    // started.
    keyring.hold();
    auto refreshing = provider->tryRefreshFor401();
    auto joining = provider->refreshAccessToken();
    keyring.release();
    // The joining caller gets the refusal as an Error described as REAUTHENTICATE, while
    // tryRefreshFor401 reports the same refusal as false.
    EXPECT_EQ(errorText([&] { runTask(std::move(joining)); }), QStringLiteral("REAUTHENTICATE"));
    EXPECT_FALSE(runTask(std::move(refreshing)));
    // One request answered both callers.
    EXPECT_EQ(backendRefreshes(), 1);

    EXPECT_FALSE(runTask(provider->isSignedIn()));
    // Signing out removed every item; it did not just forget the in-memory sign-in.
    EXPECT_EQ(storedItemCount(), 0);
    EXPECT_EQ(announcements, 1);
    EXPECT_TRUE(loggedText().contains(
        QStringLiteral("[BoxAuthProvider] BFF returned REAUTHENTICATE; clearing Box state for re-login")));
}

TEST_F(BoxTokenRefresh, ABackendWithoutADecidingAnswerChangesNothing)
{
    struct Case {
        const char* name;
        QJsonObject fault;
    };
    const auto status = [](int code) {
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), code } };
    };
    // None of these four answers decides anything: a connection dropped before any byte, or status
    // 503, 429 or 500 from the refresh path.
    const std::vector<Case> cases {
        { "dropped connection",
            { { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("afterBytes"), 0 } } },
        { "503", status(503) },
        { "429", status(429) },
        { "500", status(500) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the faults and signs in afresh, so the previous case's fault cannot
        // block this sign-in.
        cloud.control("DELETE", QStringLiteral("/faults"));
        const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
        const int items = storedItemCount();
        const QString token = *provider->currentAccessToken();
        QJsonObject fault = c.fault;
        // The fault is added after the sign-in and hits only the refresh path, so the sign-in
        // itself goes through.
        fault.insert(QStringLiteral("path"), QStringLiteral("/Prod/oauth/box/refresh"));
        fault.insert(QStringLiteral("count"), -1);
        cloud.addFault(fault);

        // Each of these answers counts as unreachable, not as a refusal, so nothing is cleared.
        EXPECT_EQ(runTask(provider->refreshAfterAuthFailure()), BoxAuthProvider::RefreshOutcome::unreachable);

        // A request Box refuses meanwhile fails as it is: the sign-in stays for the next attempt.
        BoxDriver driver(provider);
        // Box now refuses the current token, so the listing gets a 401 and tries a renewal, which
        // meets the same failing backend.
        cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), token } });
        const std::shared_ptr<TokenProvider> tokens = runTask(driver.tokenProvider());
        EXPECT_TRUE(errorText([&] {
            runTask(driver.listChildren(QStringLiteral("0"), tokens));
        }).startsWith(QStringLiteral("Box folder listing failed: ")));
        EXPECT_TRUE(runTask(provider->isSignedIn()));
        // The same number of items as right after the sign-in: nothing was deleted.
        EXPECT_EQ(storedItemCount(), items);
    }
}

TEST_F(BoxTokenRefresh, ARequestBoxRefusesGoesOnceMoreWithTheRenewedTokenUnlessTheBackendRefuses)
{
    struct Case {
        const char* name;
        int refreshStatus;
        bool refuseRefresh;
        // The listing's error; empty when it succeeds.
        QString error;
        bool signedIn;
    };
    // refreshStatus 0 injects no refresh fault. An empty expected error matches any text through
    // startsWith, so the request count below is what proves the success case.
    const std::vector<Case> cases {
        { "renewed", 0, false, QString(), true },
        { "backend busy", 503, false, QStringLiteral("Box folder listing failed: The Box sign-in could not be renewed"),
            true },
        { "REAUTHENTICATE", 0, true, BoxDriverErrors::authenticationFailedText, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.control("DELETE", QStringLiteral("/faults"));
        // Refusal is off while signing in, so every case gets a sign-in; each case's own setting
        // is applied only after Box has been told to refuse the token.
        backendSettings({ { QStringLiteral("refuseRefresh"), false } });
        const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
        // Refused requests now renew through this provider; the installation is removed after the
        // loop so later tests do not renew through a provider this test owns.
        TokenRenewal<BoxAuthProvider>::install(provider);
        const QString refused = *provider->currentAccessToken();
        // Box refuses the sign-in's token from here on, so the first listing request gets a 401.
        cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), refused } });
        if (c.refreshStatus)
            failNext(QStringLiteral("POST"), QStringLiteral("/Prod/oauth/box/refresh"), c.refreshStatus, -1);
        backendSettings({ { QStringLiteral("refuseRefresh"), c.refuseRefresh } });
        cloud.control("DELETE", QStringLiteral("/counters"));

        BoxDriver driver(provider);
        const std::shared_ptr<TokenProvider> tokens = runTask(driver.tokenProvider());
        EXPECT_TRUE(errorText([&] { runTask(driver.listChildren(QStringLiteral("0"), tokens)); }).startsWith(c.error));
        EXPECT_EQ(runTask(provider->isSignedIn()), c.signedIn);
        // Two listing requests when the renewal succeeds and the request is sent once more with
        // the new token; one when the renewal fails and it is not sent again.
        EXPECT_EQ(requests(QStringLiteral("box.folders.items")), c.error.isEmpty() ? 2 : 1);
        if (c.signedIn) {
            // The refused token is renewed before any later use.
            cloud.control("DELETE", QStringLiteral("/faults"));
            runTask(provider->refreshTokenIfNeeded());
            EXPECT_NE(provider->currentAccessToken(), refused);
        }
    }
    TokenRenewal<BoxAuthProvider>::install({});
}

TEST_F(BoxTokenRefresh, AnExpiredTokenIsRestoredByRefreshIntoTheSameAccountAndFolder)
{
    const std::shared_ptr<BoxAuthProvider> signedIn = signedInThroughBackend();
    // Remembered to show that the relaunch finds the same folder.
    const std::optional<QString> folder = signedIn->folderID();
    ASSERT_TRUE(folder.has_value());
    // The next launch finds a token that expired an hour ago.
    storeItem(BoxAuthProvider::tokenExpiresAtKeychainKey, QString::number(QDateTime::currentSecsSinceEpoch() - 3600));

    // A new provider holds nothing in memory, like the next launch, and can only go by what the
    // keyring holds.
    auto relaunched = std::make_shared<BoxAuthProvider>();
    runTask(relaunched->restoreFromKeychain());

    EXPECT_TRUE(runTask(relaunched->isSignedIn()));
    // The expired token was not kept: the restore replaced it through a refresh.
    EXPECT_NE(relaunched->currentAccessToken(), signedIn->currentAccessToken());
    // The vault id is "box_" followed by the account id, which the refresh leaves unchanged.
    EXPECT_EQ(runTask(relaunched->vaultUID()), QStringLiteral("box_") + adaID());
    EXPECT_EQ(relaunched->folderID(), folder);
    EXPECT_EQ(item(BoxAuthProvider::accountIdKeychainKey), adaID());
    EXPECT_EQ(relaunched->accountEmail(), adaEmail);
}

TEST_F(BoxTokenRefresh, ARestoreWithoutADecidingAnswerKeepsTheStoredSignIn)
{
    struct Case {
        const char* name;
        bool expired;
        // Box's answer to the token check and the backend's to the refresh; 0: the connection drops.
        int checkStatus;
        int refreshStatus;
        // The kept token is renewed before its next use.
        bool renewedFirst;
    };
    // renewedFirst is true only where the token had expired or Box refused it; a token that met
    // only busy or rate-limited answers is still valid and is kept.
    const std::vector<Case> cases {
        { "valid token, no network", false, 0, 0, false },
        { "expired token, no network", true, 0, 0, true },
        { "valid token, both busy", false, 503, 503, false },
        { "token check rate-limited, refresh failing", false, 429, 500, false },
        { "token refused, refresh busy", false, 401, 503, true },
        { "expired token, refresh rate-limited", true, 0, 429, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.control("DELETE", QStringLiteral("/faults"));
        const std::shared_ptr<BoxAuthProvider> signedIn = signedInThroughBackend();
        const int items = storedItemCount();
        if (c.expired)
            storeItem(BoxAuthProvider::tokenExpiresAtKeychainKey, QStringLiteral("1000"));
        if (c.checkStatus == 401)
            cloud.control("POST", QStringLiteral("/tokens/expire"),
                { { QStringLiteral("accessToken"), *signedIn->currentAccessToken() } });
        else if (c.checkStatus)
            failNext(QStringLiteral("GET"), QStringLiteral("/2.0/users/me"), c.checkStatus, -1);
        else
            dropConnections(QStringLiteral("/2.0/users/me"));
        // The refresh is failed the same way: a non-zero status by fault, 0 by dropping the
        // connection.
        if (c.refreshStatus)
            failNext(QStringLiteral("POST"), QStringLiteral("/Prod/oauth/box/refresh"), c.refreshStatus, -1);
        else
            dropConnections(QStringLiteral("/Prod/oauth/box/refresh"));

        auto relaunched = std::make_shared<BoxAuthProvider>();
        runTask(relaunched->restoreFromKeychain());
        // The restore neither deleted nor added an item.
        EXPECT_EQ(storedItemCount(), items);
        EXPECT_TRUE(runTask(relaunched->isSignedIn()));
        // No renewal got through, so the relaunch holds the very token the sign-in stored.
        EXPECT_EQ(relaunched->currentAccessToken(), signedIn->currentAccessToken());
        EXPECT_EQ(runTask(relaunched->vaultUID()), QStringLiteral("box_") + adaID());

        // Once the backend answers again, a token that expired or that Box refused is renewed before a backup.
        cloud.control("DELETE", QStringLiteral("/faults"));
        runTask(relaunched->refreshTokenIfNeeded());
        // For example, "valid token, both busy" had no refusal and no expiry, so its token stays;
        // "token refused, refresh busy" is renewed now that the backend answers.
        EXPECT_EQ(relaunched->currentAccessToken() != signedIn->currentAccessToken(), c.renewedFirst);
    }
}

TEST_F(BoxTokenRefresh, ABackupsTokenCheckDuringTheLaunchRestoreJoinsItAndEndsOnTheRenewedToken)
{
    signedInThroughBackend();
    // Box refuses every token it gave out; the backend still renews the sign-in.
    cloud.control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
    cloud.control("DELETE", QStringLiteral("/counters"));

    auto relaunched = std::make_shared<BoxAuthProvider>();
    // Refused requests renew through the relaunched provider itself, so a refusal met during the
    // restore renews through the provider that is restoring.
    TokenRenewal<BoxAuthProvider>::install(relaunched);
    // Both tasks are started before either is run, so the backup check arrives while the restore
    // is still under way.
    auto launchRestore = relaunched->restoreFromKeychain();
    auto backupPreparation = relaunched->refreshTokenIfNeeded();
    // A bound of 20s turns a wait in which each task waits on the other into a failure.
    EXPECT_TRUE(endsWithin(std::move(launchRestore), 20s));
    EXPECT_TRUE(endsWithin(std::move(backupPreparation), 20s));

    // One check of the stored token, one refresh, one read of the account with the renewed token.
    EXPECT_EQ(requests(QStringLiteral("box.users.me")), 2);
    EXPECT_EQ(backendRefreshes(), 1);
    const std::optional<QString> token = relaunched->currentAccessToken();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(item(BoxAuthProvider::tokenKeychainKey), token);
    // Box accepts the renewed token when it is checked directly.
    EXPECT_TRUE(runTask(relaunched->validateToken(*token)));
    TokenRenewal<BoxAuthProvider>::install({});
}

TEST_F(BoxTokenRefresh, ATokenCheckAnswersForTheTokenItWasGivenNotARenewedOne)
{
    const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
    TokenRenewal<BoxAuthProvider>::install(provider);
    // A refused token gives false without starting a renewal, because a renewal would answer for a
    // different token than the one asked about.
    EXPECT_FALSE(runTask(provider->validateToken(QStringLiteral("revoked"))));
    EXPECT_TRUE(runTask(provider->validateToken(*provider->currentAccessToken())));
    // Neither check asked the backend.
    EXPECT_EQ(backendRefreshes(), 0);
    TokenRenewal<BoxAuthProvider>::install({});
}

TEST_F(BoxTokenRefresh, ARestoreWhoseTokenAndRefreshAreRefusedSignsOut)
{
    signedInThroughBackend();
    // The stored token is replaced by one Box refuses, and the backend is told to refuse
    // refreshes, so both roads of the restore are refused.
    storeItem(BoxAuthProvider::tokenKeychainKey, QStringLiteral("revoked"));
    backendSettings({ { QStringLiteral("refuseRefresh"), true } });

    auto relaunched = std::make_shared<BoxAuthProvider>();
    runTask(relaunched->restoreFromKeychain());
    EXPECT_FALSE(runTask(relaunched->isSignedIn()));
    // Being refused on both roads deletes every item.
    EXPECT_EQ(storedItemCount(), 0);
}

// A keyring that cannot be read (locked, or no keyring service answering) says nothing about the sign-in: the renewal
// asks with the session held in memory, or fails as one without an answer. Nothing is forgotten, deleted or announced.
TEST_F(BoxTokenRefresh, AKeyringThatCannotBeReadNeverEndsTheSignIn)
{
    struct Case {
        const char* name;
        KeychainStoreError::Code failure;
        // Signed in through the backend, whose session the provider holds; else with an access token alone.
        bool sessionHeld;
    };
    const std::vector<Case> cases {
        { "locked, session held", KeychainStoreError::locked, true },
        { "no keyring service, session held", KeychainStoreError::unavailable, true },
        { "locked, nothing held", KeychainStoreError::locked, false },
    };
    // An Error carrying httpStatus 401 in its user information, the form handleAuthError treats as
    // an authentication failure.
    const Error answer401(QStringLiteral("Box"), 401, QString(), nullptr, { { QStringLiteral("httpStatus"), 401 } });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keyring is emptied so each case starts with only the items its own sign-in writes.
        KeychainStore::shared().deleteAll(KeychainService::defaultServiceName());
        const std::shared_ptr<BoxAuthProvider> provider = c.sessionHeld ? signedInThroughBackend() : signedInProvider();
        // The keyring holds a session either way; only it cannot give it back.
        if (!c.sessionHeld)
            storeItem(BoxAuthProvider::sessionIdKeychainKey, QStringLiteral("stored-session"));
        const QString refused = *provider->currentAccessToken();
        QObject context;
        int announcements = 0;
        NotificationCenter::defaultCenter().observe(
            AuthManager::storageProviderDidChange, &context, [&](const QVariantMap&) { ++announcements; });

        // Only reads fail from here on; a renewal can still write, which the checks after the
        // failure is lifted rely on.
        testKeychain().setReadFailure(c.failure);
        BoxDriver driver(provider);
        // handleAuthError gives true only when the renewal went through, and that needs the
        // backend session held in memory, since the keyring cannot hand back the stored one.
        EXPECT_EQ(runTask(driver.handleAuthError(std::make_exception_ptr(answer401))), c.sessionHeld);
        // The token changes only where a session was held.
        EXPECT_EQ(provider->currentAccessToken() != refused, c.sessionHeld);
        EXPECT_TRUE(runTask(provider->isSignedIn()));
        EXPECT_EQ(runTask(provider->vaultUID()), QStringLiteral("box_") + adaID());
        // Failing to read the keyring announced no change.
        EXPECT_EQ(announcements, 0);
        // Reads are allowed again before the keyring's contents are checked.
        testKeychain().setReadFailure(std::nullopt);
        // The items stay; a renewal stored its new token.
        EXPECT_EQ(item(BoxAuthProvider::tokenKeychainKey), provider->currentAccessToken());
        EXPECT_EQ(item(BoxAuthProvider::accountIdKeychainKey), adaID());
        EXPECT_TRUE(item(BoxAuthProvider::sessionIdKeychainKey).has_value());
    }
}

TEST_F(BoxTokenRefresh, ARestoreThatCannotReadTheKeyringForgetsNothingAndTheNextOneRestores)
{
    const std::shared_ptr<BoxAuthProvider> signedIn = signedInThroughBackend();
    // The next launch finds the token expired, and the keyring locked.
    storeItem(BoxAuthProvider::tokenExpiresAtKeychainKey, QStringLiteral("1000"));
    // Counted after the altered expiry is stored, so it holds every item the next launch finds.
    const int items = storedItemCount();
    // Reads now fail as if the keyring were locked.
    testKeychain().setReadFailure(KeychainStoreError::locked);
    // Cleared so that only refreshes made by the relaunch are counted.
    cloud.control("DELETE", QStringLiteral("/counters"));

    auto relaunched = std::make_shared<BoxAuthProvider>();
    runTask(relaunched->restoreFromKeychain());
    // The check before a backup tries the restore once more, to the same end.
    runTask(relaunched->refreshTokenIfNeeded());
    EXPECT_FALSE(runTask(relaunched->isSignedIn()));
    // The provider keeps the reason the keyring could not be read.
    EXPECT_EQ(relaunched->keyringReadFailure(), QStringLiteral("the keyring is locked"));
    // No refresh was tried, because the stored sign-in could not be read.
    EXPECT_EQ(backendRefreshes(), 0);
    testKeychain().setReadFailure(std::nullopt);
    // The failed reads deleted nothing.
    EXPECT_EQ(storedItemCount(), items);

    // Now that the keyring can be read, the check before a backup restores the sign-in and renews
    // its expired token: one refresh.
    runTask(relaunched->refreshTokenIfNeeded());
    EXPECT_TRUE(runTask(relaunched->isSignedIn()));
    // A successful read clears the failure it had kept.
    EXPECT_EQ(relaunched->keyringReadFailure(), std::nullopt);
    EXPECT_EQ(backendRefreshes(), 1);
    EXPECT_EQ(runTask(relaunched->vaultUID()), QStringLiteral("box_") + adaID());
}

// A locked keyring refuses writes as well as reads. A renewal made then is never lost, on either road of the backend:
// Box spends the refresh token it replaces, so the renewed tokens are held, every later renewal asks with them, and
// they are saved as soon as the keyring takes them again: at the next renewal, before the next backup, or when the
// program ends, whichever comes first. Nobody is signed out.
TEST_F(BoxTokenRefresh, ARenewalTheLockedKeyringRefusedIsUsedAndSavedOnceItIsUnlocked)
{
    // The backend keeps a session and answers with its id, or the refresh goes by the refresh token.
    for (const bool bySession : { false, true })
        for (const AfterUnlock& c : eachFirstAfterUnlock) {
            SCOPED_TRACE(bySession ? "session" : "refresh token");
            SCOPED_TRACE(c.name);
            KeychainStore::shared().deleteAll(KeychainService::defaultServiceName());
            // The backend hands out a session id only on the session road; otherwise refreshes go
            // by the refresh token.
            backendSettings({ { QStringLiteral("returnSessionId"), bySession } });
            const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
            // A session item exists exactly when the backend returned a session id.
            ASSERT_EQ(item(BoxAuthProvider::sessionIdKeychainKey).has_value(), bySession);
            cloud.control("DELETE", QStringLiteral("/counters"));
            const std::optional<QString> signInToken = item(BoxAuthProvider::tokenKeychainKey);
            QObject context;
            int announcements = 0;
            NotificationCenter::defaultCenter().observe(
                AuthManager::storageProviderDidChange, &context, [&](const QVariantMap&) { ++announcements; });

            // setFailure makes writes fail as well as reads, unlike setReadFailure.
            testKeychain().setFailure(KeychainStoreError::locked);
            // Two renewals while locked: the second must ask with the tokens the first received,
            // because Box spent the refresh token the first one replaced.
            EXPECT_TRUE(runTask(provider->tryRefreshFor401()));
            EXPECT_TRUE(runTask(provider->tryRefreshFor401()));
            testKeychain().setFailure(std::nullopt);
            // Nothing was written while the keyring was locked.
            EXPECT_EQ(item(BoxAuthProvider::tokenKeychainKey), signInToken);

            switch (c.first) {
            case FirstAfterUnlock::renewal:
                // The third renewal, made once the keyring takes writes again, saves what it
                // receives.
                EXPECT_TRUE(runTask(provider->tryRefreshFor401()));
                break;
            case FirstAfterUnlock::backupPreparation:
                runTask(provider->refreshTokenIfNeeded());
                break;
            case FirstAfterUnlock::programEnd:
                // The provider starts saving what it holds unsaved, and waitBeforeQuit waits for
                // the keyring writes under way, as the program would before it exits.
                provider->saveUnsavedTokensBeforeQuit();
                KeyringWritesUnderWay::shared().waitBeforeQuit();
                break;
            case FirstAfterUnlock::programEndDuringAPrompt: {
                // A held store of its own lets quitWhileAPromptIsOpen keep a keyring prompt open
                // while the program ends.
                HeldKeychainStore keyring(testKeychain());
                KeychainStore::setSharedForTesting(&keyring);
                quitWhileAPromptIsOpen(
                    keyring,
                    [&provider] {
                        // The restore task sits in a shared_ptr so that the returned callback can
                        // be copied and still run that one task later by moving it out.
                        auto restoring = std::make_shared<QCoro::Task<void>>(provider->restoreFromKeychain());
                        return [restoring] { runTask(std::move(*restoring)); };
                    },
                    *provider);
                // From here on the loop uses the plain test keychain, not the fixture's held
                // keyring.
                KeychainStore::setSharedForTesting(&testKeychain());
                break;
            }
            }
            // Two renewals were made while locked; a renewal as the first step after unlocking
            // adds a third, while the other roads save what is held without asking the backend.
            EXPECT_EQ(backendRefreshes(), c.first == FirstAfterUnlock::renewal ? 3 : 2);
            EXPECT_TRUE(runTask(provider->isSignedIn()));
            // The keyring now holds exactly the tokens held in memory, access and refresh alike.
            EXPECT_EQ(item(BoxAuthProvider::tokenKeychainKey), provider->currentAccessToken());
            EXPECT_EQ(item(BoxAuthProvider::refreshTokenKeychainKey), provider->refreshToken());
            EXPECT_EQ(announcements, 0);

            // The next launch renews with what the keyring holds.
            auto relaunched = std::make_shared<BoxAuthProvider>();
            runTask(relaunched->restoreFromKeychain());
            // A relaunch restores the saved token.
            EXPECT_EQ(relaunched->currentAccessToken(), provider->currentAccessToken());
            // The relaunch can renew with what was saved, so the saved refresh token or session
            // was still a live one.
            EXPECT_TRUE(runTask(relaunched->tryRefreshFor401()));
            EXPECT_EQ(announcements, 0);
        }
}

TEST_F(BoxTokenRefresh, BeforeABackupATokenIsRenewedFiveMinutesBeforeItExpires)
{
    // The fake clock sets now, so the token's remaining life can be stepped to the second.
    FakeClock clock(QDateTime::currentDateTimeUtc());
    const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
    // The token is given a lifetime of 600 seconds from the fake now.
    runTask(provider->applyToken({ *provider->currentAccessToken(), std::nullopt, 600, adaID(), {}, {} }));
    cloud.control("DELETE", QStringLiteral("/counters"));

    // After 299s, 301 seconds are left, more than five minutes, so nothing is renewed.
    clock.advance(299s);
    runTask(provider->refreshTokenIfNeeded());
    EXPECT_EQ(backendRefreshes(), 0);
    // After one more second 300 seconds are left, and the check renews: the five-minute bound
    // counts as inside.
    clock.advance(1s);
    runTask(provider->refreshTokenIfNeeded());
    EXPECT_EQ(backendRefreshes(), 1);
}

TEST_F(BoxTokenRefresh, TheSentRefreshTokenIsKeptOnlyWithAClientSecretSetting)
{
    TempEnvironment env;
    // No secret is built in: without the environment or a setting there is none.
    qunsetenv("BOX_CLIENT_SECRET");
    EXPECT_TRUE(BoxAuthProvider::clientSecretSetting().isEmpty());
    // A variable set to an empty value counts as no secret, the same as an unset one.
    env.set("BOX_CLIENT_SECRET", "");
    EXPECT_TRUE(BoxAuthProvider::clientSecretSetting().isEmpty());

    struct Case {
        const char* name;
        QByteArray secret;
        bool keptRefreshToken;
    };
    for (const Case& c : { Case { "no secret", "", false }, Case { "a secret", "app-secret", true } }) {
        SCOPED_TRACE(c.name);
        env.set("BOX_CLIENT_SECRET", c.secret);
        EXPECT_EQ(BoxAuthProvider::clientSecretSetting(), QString::fromLatin1(c.secret));
        // Without a session id the refresh goes by the refresh token; the answer carries none back.
        backendSettings(
            { { QStringLiteral("returnSessionId"), false }, { QStringLiteral("returnRefreshToken"), true } });
        KeychainStore::shared().deleteAll(KeychainService::defaultServiceName());
        const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
        const std::optional<QString> sent = item(BoxAuthProvider::refreshTokenKeychainKey);
        ASSERT_TRUE(sent.has_value());
        // The refresh's answer carries no new refresh token back.
        backendSettings({ { QStringLiteral("returnRefreshToken"), false } });

        runTask(provider->refreshAccessToken());
        // With a secret, the refresh token that was sent is kept both in the keyring and in
        // memory; without one it is dropped from both.
        EXPECT_EQ(item(BoxAuthProvider::refreshTokenKeychainKey).has_value(), c.keptRefreshToken);
        EXPECT_EQ(provider->refreshToken().has_value(), c.keptRefreshToken);
        // Both settings are put back to true for the next case and for later tests.
        backendSettings(
            { { QStringLiteral("returnSessionId"), true }, { QStringLiteral("returnRefreshToken"), true } });
    }
}

TEST_F(BoxTokenRefresh, OnlyAnAnswerOf401CountsAsAnAuthenticationFailure)
{
    const std::shared_ptr<BoxAuthProvider> provider = signedInThroughBackend();
    BoxDriver driver(provider);
    cloud.control("DELETE", QStringLiteral("/counters"));
    // Texts that merely mention the words ("expired", "invalid", "authentication") are no 401.
    for (const QString& text : { QStringLiteral("The request timed out (session expired?)"),
             QStringLiteral("invalid folder name"), QStringLiteral("authentication service busy, 401 later") }) {
        SCOPED_TRACE(text.toStdString());
        // An Error of another domain with code 1 carries no status, so the driver reports false
        // and asks for no refresh.
        EXPECT_FALSE(runTask(driver.handleAuthError(std::make_exception_ptr(Error(QStringLiteral("Other"), 1, text)))));
    }
    EXPECT_EQ(backendRefreshes(), 0);
    const Error answer401(QStringLiteral("Box"), 401, QString(), nullptr, { { QStringLiteral("httpStatus"), 401 } });
    // Only the 401 in the user information starts one refresh, and the sign-in stays.
    EXPECT_TRUE(runTask(driver.handleAuthError(std::make_exception_ptr(answer401))));
    EXPECT_EQ(backendRefreshes(), 1);
    EXPECT_TRUE(runTask(provider->isSignedIn()));
}

TEST_F(BoxTokenRefresh, TheTokenProviderFollowsTheSignInAndEndsWithIt)
{
    std::shared_ptr<BoxAuthProvider> provider = signedInProvider();
    // The token provider is reached through the sign-in, which must be present for it to exist.
    const std::shared_ptr<TokenProvider> tokens = runTask(provider->tokenProvider());
    ASSERT_TRUE(tokens);
    // Each call makes a new token provider, so two calls are never the same object.
    EXPECT_NE(runTask(provider->tokenProvider()), tokens);
    EXPECT_EQ(runTask(tokens->accessToken()), *provider->currentAccessToken());
    // Refreshing works while the sign-in lasts.
    runTask(tokens->refresh());

    // After signing out, new calls get no provider, and the provider taken earlier fails both of
    // its calls.
    runTask(provider->signOut());
    EXPECT_EQ(runTask(provider->tokenProvider()), nullptr);
    EXPECT_EQ(errorText([&] { runTask(tokens->accessToken()); }), QStringLiteral("No Box access token available"));
    EXPECT_EQ(errorText([&] { runTask(tokens->refresh()); }), QStringLiteral("No token available for refresh"));
    EXPECT_EQ(storedItemCount(), 0);

    // Dropping this owner shows that the token provider does not keep the sign-in alive: it
    // reports it as deallocated.
    provider.reset();
    EXPECT_EQ(errorText([&] { runTask(tokens->accessToken()); }), QStringLiteral("BoxAuthProvider deallocated"));
    EXPECT_EQ(errorText([&] { runTask(tokens->refresh()); }), QStringLiteral("BoxAuthProvider deallocated"));
}

} // namespace
} // namespace tarnwick::test
