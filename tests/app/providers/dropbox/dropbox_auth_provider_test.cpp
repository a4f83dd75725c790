// The Dropbox session: renewal with one request at a time, the restore at start-up, and what happens to the stored
// credentials when Dropbox refuses them or cannot be reached.

#include "dropbox_test_support.h"

#include "app/engine/registry/auth_manager.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_driver.h"
#include "app/providers/dropbox/dropbox_token_provider.h"
#include "app/services/keychain/keyring_writes_under_way.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "tests/support/keyring_unlock_order.h"
#include "tests/support/run_task.h"

#include <QTest>

namespace tarnwick::test {
namespace {

// All keychain reads and writes in these helpers use this one service name, so deleteAll(service)
// at the start of a case clears every item a previous case left.
const QString service = KeychainService::defaultServiceName();

// Returns the item decoded as UTF-8, or nullopt when the keychain load gives nothing, so a check
// can tell an absent item from an empty one.
std::optional<QString> storedText(const QString& account)
{
    const std::optional<QByteArray> bytes = testKeychainStore().load(service, account);
    return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
}

// Writes the moment as seconds since the epoch with three decimals, the form store() puts in the
// keyring; for example 1500 ms gives "1.500".
QByteArray secondsText(const QDateTime& date)
{
    return QByteArray::number(static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0, 'f', 3);
}

// A session as a previous launch would have left it in the keyring. An empty optional means
// store() writes no item for that field. By default the token was created now and expires in 14400
// s, which is four hours, and there is no refresh token.
struct StoredSession {
    QString accessToken;
    std::optional<QString> refreshToken;
    // Counted back from the clock's current time; nullopt leaves out the created-at item, as the
    // restore cases without a creation date need.
    std::optional<qint64> createdSecondsAgo = 0;
    // Counted forward from the current time; a negative value stores a token that has already
    // expired, as the restore-failure cases do with -60.
    std::optional<qint64> expiresInSeconds = 14400;
};

// Writes the keyring directly, without the provider. The access token and account id are always
// written; the refresh token, created-at and expires-at only when set.
void store(const StoredSession& session)
{
    // Read once, so created-at and expires-at are both measured from the same instant.
    const QDateTime now = Clock::shared().now();
    InMemoryKeychainStore& keyring = testKeychainStore();
    keyring.save(service, DropboxAuthProvider::tokenKeychainKey, session.accessToken.toUtf8());
    keyring.save(service, DropboxAuthProvider::accountIdKeychainKey, QByteArrayLiteral("dbid:ada"));
    if (session.refreshToken)
        keyring.save(service, DropboxAuthProvider::refreshTokenKeychainKey, session.refreshToken->toUtf8());
    if (session.createdSecondsAgo)
        keyring.save(service, DropboxAuthProvider::tokenCreatedAtKeychainKey,
            secondsText(now.addSecs(-*session.createdSecondsAgo)));
    if (session.expiresInSeconds)
        keyring.save(service, DropboxAuthProvider::tokenExpiresAtKeychainKey,
            secondsText(now.addSecs(*session.expiresInSeconds)));
}

// Counts which of the five session keys hold a value. 5 means the whole session is stored, 0 means
// all of it was removed. Only presence is checked, not content.
int storedItemCount()
{
    int count = 0;
    for (const QString& account : { DropboxAuthProvider::tokenKeychainKey, DropboxAuthProvider::refreshTokenKeychainKey,
             DropboxAuthProvider::accountIdKeychainKey, DropboxAuthProvider::tokenCreatedAtKeychainKey,
             DropboxAuthProvider::tokenExpiresAtKeychainKey })
        count += storedText(account).has_value() ? 1 : 0;
    return count;
}

// Rethrows the captured exception to get back an Error. Any other exception type yields nullptr.
// The copy lives in the caller's holder, so the returned pointer is valid as long as that holder
// is.
const Error* asError(const std::exception_ptr& failure, std::optional<Error>& holder)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        holder = error;
    } catch (...) {
    }
    return holder ? &*holder : nullptr;
}

// Appends the token only when it arrives. The renewal test creates three of these tasks without
// awaiting them and then waits on the list, so it depends on each task running as soon as it is
// made.
QCoro::Task<void> collectToken(std::shared_ptr<TokenProvider> tokens, QStringList& into)
{
    auto asking = tokens->accessToken();
    into.append(co_await std::move(asking));
}

using DropboxSession = DropboxCloudTest;

// A token that expired a second ago, asked for by three callers at once, must be renewed by a
// single request whose result all three receive.
TEST_F(DropboxSession, CallersNeedingARenewalAtOnceShareOneRequest)
{
    const auto [access, refresh] = issueTokens();
    auto provider = makeAuthProvider();
    // An expiry one second in the past makes accessToken() renew instead of returning the held
    // token.
    runTask(provider->applyToken(access, QStringLiteral("dbid:ada"), refresh, Clock::shared().now().addSecs(-1)));
    ASSERT_TRUE(provider->isTokenExpired());
    const std::shared_ptr<TokenProvider> tokens = runTask(provider->tokenProvider());
    ASSERT_TRUE(tokens);

    QStringList received;
    // The three requests are started one after another with no await between them, so they are all
    // waiting when the renewal answers.
    auto first = collectToken(tokens, received);
    auto second = collectToken(tokens, received);
    auto third = collectToken(tokens, received);
    // Runs the event loop for up to 5000 ms until all three tokens have come back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 5000));
    // A single count on the token route proves the three callers shared one renewal rather than
    // each making their own.
    EXPECT_EQ(requests(QStringLiteral("oauth.dropbox.token")), 1);
    EXPECT_NE(received.first(), access);
    EXPECT_EQ(received.count(received.first()), 3);

    // Dropbox sends no new refresh token: the old one stays, in the field and in the keyring; the new token lasts
    // as long as Dropbox says.
    EXPECT_EQ(provider->refreshToken(), refresh);
    EXPECT_EQ(storedText(DropboxAuthProvider::refreshTokenKeychainKey), refresh);
    EXPECT_EQ(storedText(DropboxAuthProvider::tokenKeychainKey), received.first());
    // The new expiry must be 14400 s ahead, within 5 s of slack for the time the renewal took.
    EXPECT_NEAR(Clock::shared().now().secsTo(*provider->tokenExpiresAt()), 14400, 5);
    EXPECT_FALSE(provider->isTokenExpired());
    EXPECT_TRUE(loggedText().contains(QStringLiteral("[DropboxAuthProvider] Access token refreshed")));
}

// Dropbox answers an unknown refresh token with status 400, as the logged line shows, but the
// caller receives a Tarnwick error with code 401 that carries Dropbox's text.
TEST_F(DropboxSession, ARefusedRenewalFailsWith401AndDropboxsTextAndChangesNothing)
{
    const QString access = issueToken();
    auto provider = makeAuthProvider();
    // The refresh token was never issued by the fake cloud, so the renewal must be refused.
    runTask(provider->applyToken(
        access, QStringLiteral("dbid:ada"), QStringLiteral("not-a-refresh-token"), Clock::shared().now()));

    // The failure is captured as an exception_ptr so that any exception type reaches the check;
    // asError then accepts only an Error.
    std::exception_ptr failure;
    try {
        runTask(provider->refreshAccessToken());
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<Error> error;
    ASSERT_TRUE(asError(failure, error));
    EXPECT_EQ(error->domain(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(error->code(), 401);
    EXPECT_EQ(error->description(), QStringLiteral("refresh token is invalid or revoked"));
    // The provider's own classifier must treat this error as final.
    EXPECT_TRUE(DropboxAuthProvider::isFinalRefreshFailure(*error));
    EXPECT_TRUE(loggedText().contains(
        QStringLiteral("[DropboxAuthProvider] Token refresh failed: 400 refresh token is invalid or revoked")));
    // The held token and the stored token are both still the old one, so a refused renewal changes
    // nothing.
    EXPECT_EQ(provider->heldAccessToken(), access);
    EXPECT_EQ(storedText(DropboxAuthProvider::tokenKeychainKey), access);
    // Asking again through the 401 path reports refused, not failed, because Dropbox answered.
    EXPECT_EQ(runTask(provider->tryRefreshFor401()), DropboxAuthProvider::RefreshOutcome::refused);
}

TEST_F(DropboxSession, AFailedRenewalAtRestoreKeepsTheCredentialsUnlessDropboxRefusedThem)
{
    // fault sets up the cloud before the restore. refreshTokenValid chooses between storing the
    // issued refresh token and "revoked". kept says whether all five items must survive.
    struct Case {
        const char* name;
        std::function<void(DropboxSession&)> fault;
        bool refreshTokenValid;
        bool kept;
    };
    const std::vector<Case> cases {
        { "no network", [](DropboxSession& test) { test.dropNext(QStringLiteral("/oauth2/token"), -1); }, true, true },
        { "a server error", [](DropboxSession& test) { test.failNext(QStringLiteral("/oauth2/token"), 503, -1); }, true,
            true },
        { "rate limited", [](DropboxSession& test) { test.failNext(QStringLiteral("/oauth2/token"), 429, -1); }, true,
            true },
        { "a revoked refresh token", [](DropboxSession&) {}, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty keychain and no faults, so nothing from the previous case
        // carries over.
        testKeychainStore().deleteAll(service);
        cloud.control("DELETE", QStringLiteral("/faults"));
        const auto [access, refresh] = issueTokens();
        // Created now and expired 60 s ago, so the restore must try a renewal in every case.
        store({ access, c.refreshTokenValid ? refresh : QStringLiteral("revoked"), 0, -60 });
        c.fault(*this);
        QObject context;
        // Counts storageProviderDidChange notifications; only a session that is really cleared may
        // post one.
        int announced = 0;
        NotificationCenter::defaultCenter().observe(
            AuthManager::storageProviderDidChange, &context, [&](const QVariantMap&) { ++announced; });

        auto provider = makeAuthProvider();
        runTask(provider->restoreSession());
        // No network, a 503 and a 429 leave all five items, the old token and no notification in
        // place. Once the faults are removed, the next token request renews.
        if (c.kept) {
            EXPECT_EQ(storedItemCount(), 5);
            EXPECT_EQ(storedText(DropboxAuthProvider::refreshTokenKeychainKey), refresh);
            // The account stays connected; the next request renews the token.
            EXPECT_EQ(provider->heldAccessToken(), access);
            EXPECT_EQ(announced, 0);
            cloud.control("DELETE", QStringLiteral("/faults"));
            // The token held since the restore is still expired, so the token provider must return
            // a renewed one.
            const QString renewed = runTask(DropboxTokenProvider(provider).accessToken());
            EXPECT_NE(renewed, access);
        } else {
            // Deletion can finish after restoreSession returns, so the count is polled for up to 5
            // s.
            EXPECT_TRUE(QTest::qWaitFor([] { return storedItemCount() == 0; }, 5000));
            EXPECT_FALSE(provider->heldAccessToken().has_value());
            EXPECT_EQ(announced, 1);
        }
    }
}

// A keyring that cannot be read says nothing about the session: a restore restores nothing and forgets nothing, a
// renewal that must ask the keyring for the refresh token fails as one without an answer, and once the keyring can be
// read the next restore brings the session back.
TEST_F(DropboxSession, AKeyringThatCannotBeReadNeverEndsTheSession)
{
    const auto [access, refresh] = issueTokens();
    store({ access, refresh });
    QObject context;
    int announced = 0;
    NotificationCenter::defaultCenter().observe(
        AuthManager::storageProviderDidChange, &context, [&](const QVariantMap&) { ++announced; });
    // From here on, reads fail as if the keyring were locked.
    testKeychainStore().setReadFailure(KeychainStoreError::locked);

    auto relaunched = makeAuthProvider();
    runTask(relaunched->restoreSession());
    // A restore that could not read holds nothing but keeps the keyring's message.
    EXPECT_FALSE(relaunched->heldAccessToken().has_value());
    EXPECT_EQ(relaunched->keyringReadFailure(), QStringLiteral("the keyring is locked"));

    // A session that holds no refresh token of its own asks the keyring for the stored one.
    auto running = makeAuthProvider();
    // Neither a refresh token nor an expiry is held, so a renewal has to read the stored refresh
    // token, and that read fails.
    runTask(running->applyToken(access, QStringLiteral("dbid:ada"), std::nullopt, std::nullopt));
    // An unreadable keyring gives failed, not refused, so the session is not treated as rejected.
    EXPECT_EQ(runTask(running->tryRefreshFor401()), DropboxAuthProvider::RefreshOutcome::failed);
    DropboxDriver driver(running);
    const Error refusedToken(QStringLiteral("Dropbox"), 401, QStringLiteral("expired_access_token"));
    // The driver's handling of a 401 must return true while the held token stays and no request
    // reaches Dropbox's token route.
    EXPECT_TRUE(runTask(driver.handleAuthError(std::make_exception_ptr(refusedToken))));
    EXPECT_EQ(running->heldAccessToken(), access);
    EXPECT_EQ(requests(QStringLiteral("oauth.dropbox.token")), 0);
    EXPECT_EQ(announced, 0);

    // Reads work again. The restore below is expected to find every item, which shows that none
    // was deleted while reads failed.
    testKeychainStore().setReadFailure(std::nullopt);
    // Queued behind any deletion the renewal might have asked for.
    runTask(relaunched->restoreSession());
    EXPECT_EQ(storedItemCount(), 5);
    EXPECT_EQ(relaunched->heldAccessToken(), access);
    EXPECT_EQ(relaunched->keyringReadFailure(), std::nullopt);
}

// A locked keyring refuses writes as well as reads. A renewal made then is never lost: its tokens are held, every
// later renewal goes on from them, and they are saved as soon as the keyring takes them again: at the next renewal,
// before the next backup, or when the program ends, whichever comes first. Nobody is signed out.
TEST_F(DropboxSession, ARenewalTheLockedKeyringRefusedIsUsedAndSavedOnceItIsUnlocked)
{
    // Each case takes a different first event after unlocking through which the unsaved tokens
    // should reach the keyring.
    for (const AfterUnlock& c : eachFirstAfterUnlock) {
        SCOPED_TRACE(c.name);
        testKeychainStore().deleteAll(service);
        const auto [access, refresh] = issueTokens();
        store({ access, refresh });
        auto provider = makeAuthProvider();
        // Restoring first makes the provider hold the stored session that the renewals will
        // replace.
        runTask(provider->restoreSession());
        ASSERT_EQ(provider->heldAccessToken(), access);
        QObject context;
        int announced = 0;
        NotificationCenter::defaultCenter().observe(
            AuthManager::storageProviderDidChange, &context, [&](const QVariantMap&) { ++announced; });

        // Unlike setReadFailure above, this makes writes fail too, so renewed tokens cannot be
        // saved.
        testKeychainStore().setFailure(KeychainStoreError::locked);
        // Two renewals while locked both succeed; the second has to go on from the first's unsaved
        // tokens.
        EXPECT_EQ(runTask(provider->tryRefreshFor401()), DropboxAuthProvider::RefreshOutcome::refreshed);
        EXPECT_EQ(runTask(provider->tryRefreshFor401()), DropboxAuthProvider::RefreshOutcome::refreshed);
        testKeychainStore().setFailure(std::nullopt);
        // Nothing was written while the keyring was locked.
        EXPECT_EQ(storedText(DropboxAuthProvider::tokenKeychainKey), access);

        // Each branch is one of the moments when the held tokens should be written: a renewal,
        // backup preparation, a normal quit, or a quit while a prompt is open.
        switch (c.first) {
        case FirstAfterUnlock::renewal:
            EXPECT_EQ(runTask(provider->tryRefreshFor401()), DropboxAuthProvider::RefreshOutcome::refreshed);
            break;
        case FirstAfterUnlock::backupPreparation:
            runTask(provider->refreshTokenIfNeeded());
            break;
        case FirstAfterUnlock::programEnd:
            provider->saveUnsavedTokensBeforeQuit();
            // Blocks until the queued keyring writes finish, so the checks below see them.
            KeyringWritesUnderWay::shared().waitBeforeQuit();
            break;
        case FirstAfterUnlock::programEndDuringAPrompt:
            quitWhileAPromptIsOpen(
                heldTestKeychainStore(),
                [&provider] {
                    // The restore starts when the outer lambda runs, and the returned lambda
                    // finishes it later. The task sits in a shared_ptr so that lambda can be
                    // copied even though a task can only be moved.
                    auto restoring = std::make_shared<QCoro::Task<void>>(provider->restoreSession());
                    return [restoring] { runTask(std::move(*restoring)); };
                },
                *provider);
            break;
        }
        // Whichever way it was saved, the keyring now holds the renewed access and refresh tokens
        // the provider uses, and nobody was signed out.
        ASSERT_TRUE(provider->heldAccessToken().has_value());
        EXPECT_NE(provider->heldAccessToken(), access);
        EXPECT_EQ(storedText(DropboxAuthProvider::tokenKeychainKey), provider->heldAccessToken());
        EXPECT_EQ(storedText(DropboxAuthProvider::refreshTokenKeychainKey), provider->refreshToken());
        EXPECT_EQ(announced, 0);

        // The next launch restores what the keyring holds.
        auto relaunched = makeAuthProvider();
        // A new provider reading the keyring gets the same renewed token.
        runTask(relaunched->restoreSession());
        EXPECT_EQ(relaunched->heldAccessToken(), provider->heldAccessToken());
    }
}

// A 300 s margin matches every case: 360 s left is kept and 240 s is renewed. Without an expiry a
// four-hour lifetime is assumed, so a token made 14099 s ago has 301 s left and is kept, while one
// made 14100 s ago has 300 s left and is renewed. A token 14400 s old is renewed even when its
// stored expiry is 3600 s ahead.
TEST_F(DropboxSession, TheRestoreChecksATokenThatHasNotExpiredAndRenewsOneThatHas)
{
    struct Case {
        const char* name;
        std::optional<qint64> createdSecondsAgo;
        std::optional<qint64> expiresInSeconds;
        bool renewed;
    };
    const std::vector<Case> cases {
        { "expires in 6 minutes", 0, 360, false },
        { "expires in 4 minutes (within the margin)", 0, 240, true },
        { "no expiry, made 14099 s ago", 14099, std::nullopt, false },
        { "no expiry, made 14100 s ago", 14100, std::nullopt, true },
        { "no expiry, no creation date", std::nullopt, std::nullopt, false },
        { "four hours old although its expiry is ahead", 14400, 3600, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testKeychainStore().deleteAll(service);
        // Counters are reset so each case counts only its own token requests.
        cloud.control("DELETE", QStringLiteral("/counters"));
        const auto [access, refresh] = issueTokens();
        store({ access, refresh, c.createdSecondsAgo, c.expiresInSeconds });

        auto provider = makeAuthProvider();
        runTask(provider->restoreSession());
        EXPECT_EQ(requests(QStringLiteral("oauth.dropbox.token")), c.renewed ? 1 : 0);
        ASSERT_TRUE(provider->heldAccessToken().has_value());
        // The held token differs from the stored one exactly when the case expects a renewal.
        EXPECT_EQ(*provider->heldAccessToken() != access, c.renewed);
        EXPECT_EQ(provider->accountId(), QStringLiteral("dbid:ada"));
        // Every case, renewed or not, must also end up with the account id and email.
        EXPECT_EQ(provider->accountEmail(), adaEmail);
    }
}

// The stored expiry is four hours ahead, but the fake cloud is told to reject the token. The
// restore's check must then renew it when a refresh token is stored, or else clear the session.
TEST_F(DropboxSession, ATokenDropboxRejectsAtRestoreIsRenewedOrTheSessionCleared)
{
    for (const bool withRefreshToken : { true, false }) {
        SCOPED_TRACE(withRefreshToken ? "with a refresh token" : "without one");
        testKeychainStore().deleteAll(service);
        const auto [access, refresh] = issueTokens();
        // Marks this access token as expired on the fake server only, so the client sees nothing
        // wrong before it sends a request.
        cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), access } });
        store({ access, withRefreshToken ? std::optional<QString>(refresh) : std::nullopt, 0, 14400 });

        auto provider = makeAuthProvider();
        runTask(provider->restoreSession());
        if (withRefreshToken) {
            ASSERT_TRUE(provider->heldAccessToken().has_value());
            EXPECT_NE(*provider->heldAccessToken(), access);
            EXPECT_EQ(storedText(DropboxAuthProvider::tokenKeychainKey), provider->heldAccessToken());
        } else {
            EXPECT_FALSE(provider->heldAccessToken().has_value());
            // Without a refresh token the items are deleted, which may finish after the restore
            // returns, so the count is polled.
            EXPECT_TRUE(QTest::qWaitFor([] { return storedItemCount() == 0; }, 5000));
        }
    }
}

// Only a refusing answer from the account check (401 or 409) leads to a renewal. No answer, a 503
// or a 429 keep the token untouched.
TEST_F(DropboxSession, TheAccountCheckAtLaunchRenewsOnlyATokenDropboxRefused)
{
    struct Case {
        const char* name;
        int status; // 0: no answer at all
        bool renewed;
    };
    const std::vector<Case> cases { { "no answer", 0, false }, { "503", 503, false }, { "429", 429, false },
        { "401", 401, true }, { "409", 409, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testKeychainStore().deleteAll(service);
        cloud.control("DELETE", QStringLiteral("/faults"));
        cloud.control("DELETE", QStringLiteral("/counters"));
        const auto [access, refresh] = issueTokens();
        store({ access, refresh, 0, 14400 });
        // Status 0 drops the connection instead of returning an error answer.
        if (c.status == 0)
            dropNext(QStringLiteral("/2/users/get_current_account"), -1);
        else
            failNext(QStringLiteral("/2/users/get_current_account"), c.status, 1);
        auto provider = makeAuthProvider();
        runTask(provider->restoreSession());
        EXPECT_EQ(requests(QStringLiteral("oauth.dropbox.token")), c.renewed ? 1 : 0);
        ASSERT_TRUE(provider->heldAccessToken().has_value());
        // A token that could not be checked is kept as it is, and so is every stored item.
        EXPECT_EQ(*provider->heldAccessToken() == access, !c.renewed);
        // All five items remain in every case, including those whose token was renewed.
        EXPECT_EQ(storedItemCount(), 5);
    }
}

// With no sign-in there is no token provider, no vault id, and refreshTokenIfNeeded fails with 401
// and "Dropbox is not signed in".
TEST_F(DropboxSession, TokenSourcesFollowTheSignInAndFailWithCode2WithoutIt)
{
    auto provider = makeAuthProvider();
    EXPECT_FALSE(runTask(provider->tokenProvider()));
    EXPECT_FALSE(runTask(provider->vaultUID()).has_value());
    std::optional<Error> error;
    try {
        runTask(provider->refreshTokenIfNeeded());
    } catch (const Error& failure) {
        error = failure;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 401);
    EXPECT_EQ(error->description(), QStringLiteral("Dropbox is not signed in"));

    // An empty account id with neither a refresh token nor an expiry; vaultUID stays empty after
    // this sign-in as well.
    runTask(provider->applyToken(issueToken(), QString(), std::nullopt, std::nullopt));
    EXPECT_FALSE(runTask(provider->vaultUID()).has_value());
    // Without an expiry the token lasts four hours.
    EXPECT_NEAR(Clock::shared().now().secsTo(*provider->tokenExpiresAt()), 14400, 5);
    const std::shared_ptr<TokenProvider> tokens = runTask(provider->tokenProvider());
    ASSERT_TRUE(tokens);
    EXPECT_EQ(runTask(tokens->accessToken()), provider->heldAccessToken());

    // With the test's reference to the provider released, the token provider obtained earlier must
    // fail with code 2 instead of returning a token.
    provider.reset();
    error.reset();
    try {
        runTask(tokens->accessToken());
    } catch (const Error& failure) {
        error = failure;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(error->description(), QStringLiteral("DropboxAuthProvider deallocated"));
}

// Signing out removes the items and posts nothing, whereas clearing an invalid token posts exactly
// one storageProviderDidChange.
TEST_F(DropboxSession, ClearingAnInvalidTokenIsAnnouncedAndSigningOutIsNot)
{
    QObject context;
    int announced = 0;
    NotificationCenter::defaultCenter().observe(
        AuthManager::storageProviderDidChange, &context, [&](const QVariantMap&) { ++announced; });
    const auto [access, refresh] = issueTokens();
    auto provider = makeAuthProvider();

    runTask(provider->applyToken(access, QStringLiteral("dbid:ada"), refresh, std::nullopt));
    // The five items are gone as soon as signOut returns, with no polling needed.
    runTask(provider->signOut());
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(storedItemCount(), 0);
    EXPECT_FALSE(runTask(provider->isSignedIn()));

    runTask(provider->applyToken(access, QStringLiteral("dbid:ada"), refresh, std::nullopt));
    // The held token is dropped at once, while the keyring items are removed afterwards, hence the
    // poll below.
    provider->clearInvalidToken();
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(provider->heldAccessToken().has_value());
    EXPECT_TRUE(QTest::qWaitFor([] { return storedItemCount() == 0; }, 5000));
    // A sign-in right after the clearing keeps its items: the deletion was queued before.
    runTask(provider->applyToken(access, QStringLiteral("dbid:ada"), refresh, std::nullopt));
    // Gives a deletion that might still be queued 50 ms to run before the items are counted.
    QTest::qWait(50);
    EXPECT_EQ(storedItemCount(), 5);
}

} // namespace
} // namespace tarnwick::test
