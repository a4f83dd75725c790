// The Dropbox sign-in against the fake cloud: the browser step is played by a browser that follows Dropbox's
// redirect back to the loopback listener.

#include "dropbox_test_support.h"

#include "app/engine/registry/auth_manager.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_oauth_coordinator.h"
#include "app/services/app_properties.h"
#include "core/error.h"
#include "tests/support/curl_page.h"
#include "tests/support/run_task.h"

#include <QTest>
#include <QUrlQuery>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// The five keychain accounts a signed-in session is kept under; the first test expects every one
// of them to exist after signIn() returns.
const QStringList sessionItems { DropboxAuthProvider::tokenKeychainKey, DropboxAuthProvider::refreshTokenKeychainKey,
    DropboxAuthProvider::accountIdKeychainKey, DropboxAuthProvider::tokenCreatedAtKeychainKey,
    DropboxAuthProvider::tokenExpiresAtKeychainKey };

// Reads the in-memory store directly, under the keychain's default service name, so it sees what a
// provider wrote through the held store and the keychain service in front of it.
bool hasItem(const QString& account)
{
    return testKeychainStore().load(KeychainService::defaultServiceName(), account).has_value();
}

// Returns the description of the Error that work throws, so a test can compare messages with
// EXPECT_EQ. Exceptions of any other type pass through, and "(no failure)" makes a missing throw
// show up as a mismatched message.
QString failureText(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Error& error) {
        return error.description();
    }
    return QStringLiteral("(no failure)");
}

// A sign-in left running while the test drives the browser; says when it ended and how.
QCoro::Task<void> signInRecordingTheEnd(
    std::shared_ptr<DropboxAuthProvider> signIn, bool& finished, std::exception_ptr& error)
{
    // Every exception is kept in error instead of leaving the coroutine, so a cancelled or failed
    // sign-in still ends the task normally. finished is set after error, so a test that sees
    // finished can read error at once.
    try {
        co_await signIn->signIn();
    } catch (...) {
        error = std::current_exception();
    }
    finished = true;
}

// Adds one helper over the shared fake cloud; the fresh account, app key and empty keyring come
// from DropboxCloudTest.
class DropboxSignIn : public DropboxCloudTest {
protected:
    void oauthSettings(const QJsonObject& settings)
    {
        // Sets the fake's Dropbox OAuth behaviour through its control API; the denial test passes
        // {"deny": true} so that the sign-in ends as cancelled.
        cloud.control("PUT", QStringLiteral("/oauth/dropbox"), settings);
    }
};

TEST_F(DropboxSignIn, CompletesThroughTheBrowserWithPkceAndKeepsTheSessionInTheKeyring)
{
    // The default browser fetches the authorization URL, takes the fake's redirect and visits the
    // loopback listener, so runTask returns only after that whole round trip.
    auto browser = std::make_shared<FollowingBrowser>();
    const std::shared_ptr<DropboxAuthProvider> provider = makeAuthProvider(browser);
    runTask(provider->signIn());

    ASSERT_EQ(browser->opened.size(), 1);
    // QUrlQuery keeps the items in URL order, so comparing the names list below also checks the
    // order of the parameters.
    const QUrlQuery asked(browser->opened.first());
    QStringList names;
    for (const auto& [name, value] : asked.queryItems())
        names.append(name);
    EXPECT_EQ(names,
        QStringList({ "client_id", "redirect_uri", "response_type", "code_challenge", "code_challenge_method",
            "token_access_type", "state", "disable_signup", "locale" }));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("client_id")), testAppKey);
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("token_access_type")), QStringLiteral("offline"));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("disable_signup")), QStringLiteral("true"));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("locale")), QStringLiteral("en"));
    // An S256 challenge is the unpadded base64url form of a 32-byte SHA-256 digest: 32 bytes give
    // 43 characters, with no '+', '/' or '='.
    const QString challenge = asked.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
    EXPECT_EQ(challenge.size(), 43);
    EXPECT_FALSE(challenge.contains(u'+') || challenge.contains(u'/') || challenge.contains(u'='));
    // Read fully decoded because the redirect URI travels percent-encoded inside the query.
    const QString redirect = asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    EXPECT_TRUE(redirect.startsWith(QStringLiteral("http://127.0.0.1:"))) << redirect.toStdString();
    EXPECT_TRUE(redirect.endsWith(QStringLiteral("/oauth/dropbox"))) << redirect.toStdString();

    // Tokens and account id are in place when signIn() returns; the name and e-mail follow.
    ASSERT_TRUE(provider->heldAccessToken().has_value());
    ASSERT_TRUE(provider->accountId().has_value());
    // The vault id is built from the account id: an account id "X" gives "dropbox_X".
    EXPECT_EQ(runTask(provider->vaultUID()), QStringLiteral("dropbox_") + *provider->accountId());
    for (const QString& item : sessionItems)
        EXPECT_TRUE(hasItem(item)) << item.toStdString();
    // qWaitFor processes events while it polls for up to 5000 ms, which lets the account lookup
    // that runs after signIn() deliver the e-mail.
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider->accountEmail() == adaEmail; }, 5000));
    EXPECT_EQ(provider->accountName(), adaName);
    EXPECT_FALSE(DropboxOAuthCoordinator::hasPendingSignIn());

    const QString log = loggedText();
    EXPECT_TRUE(log.contains(QStringLiteral("[DropboxAuthProvider] Sign-in succeeded")));
    // Neither token may reach the log file; loggedText() flushes the logger first, so lines
    // written during the sign-in are included.
    EXPECT_FALSE(log.contains(*provider->heldAccessToken()));
    EXPECT_FALSE(log.contains(*provider->refreshToken()));
    ASSERT_EQ(browser->redirects.size(), 1);
    const QUrlQuery answer(browser->redirects.first());
    for (const QString& secret :
        { answer.queryItemValue(QStringLiteral("code")), answer.queryItemValue(QStringLiteral("state")) }) {
        // Both code and state must be present in the followed redirect, or there would be nothing
        // to search the log for.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(log.contains(secret));
    }
}

TEST_F(DropboxSignIn, ARestartRestoresTheStoredSessionAfterCheckingItWithDropbox)
{
    // The first provider signs in and is then dropped, so only the keyring carries its session
    // into the next one.
    auto first = makeAuthProvider();
    runTask(first->signIn());
    const QString token = *first->heldAccessToken();
    first.reset();

    // Counted before the restore, so the check further down covers only what the restored provider
    // asked.
    const int accountRequests = requests(QStringLiteral("dropbox.users.get_current_account"));
    // No browser is given, and restoreOnCreation starts the restore from the stored keyring items;
    // the e-mail appearing shows that the restore has finished.
    auto restored = makeAuthProvider(nullptr, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return restored->accountEmail().has_value(); }, 5000));
    EXPECT_EQ(restored->heldAccessToken(), token);
    EXPECT_TRUE(runTask(restored->isSignedIn()));
    EXPECT_EQ(runTask(restored->userDisplayName()), adaName);
    // Asking again gives the same answers: nothing is handed out by moving it away.
    EXPECT_EQ(runTask(restored->userDisplayName()), adaName);
    EXPECT_EQ(runTask(restored->userEmail()), adaEmail);
    EXPECT_EQ(runTask(restored->userEmail()), adaEmail);
    EXPECT_EQ(runTask(restored->accessToken()), token);
    EXPECT_EQ(runTask(restored->accessToken()), token);
    // At least two more account lookups since the count was taken, so the restored session was
    // checked against Dropbox and not only read from the keyring.
    EXPECT_GE(requests(QStringLiteral("dropbox.users.get_current_account")), accountRequests + 2);
    EXPECT_EQ(requests(QStringLiteral("oauth.dropbox.token")), 1); // the code exchange only
}

// Another local process can find the listener's port: a forged code or a refusal without the sign-in's state
// changes nothing, and the browser's own redirect still completes the sign-in with its page.
TEST_F(DropboxSignIn, StrayAnswersLeaveTheSignInWaitingAndTheRealRedirectCompletesIt)
{
    auto browser = std::make_shared<FollowingBrowser>();
    QUrl genuine;
    // The real redirect is captured and replaced by an empty URL. The browser never reaches the
    // listener, and the sign-in stays pending until the test fetches genuine itself.
    browser->tamper = [&](QUrl& location) {
        genuine = location;
        location = QUrl();
    };
    auto provider = makeAuthProvider(browser);
    bool done = false;
    std::exception_ptr failure;
    // The task must stay alive in running while the test drives the listener; its outcome lands in
    // done and failure.
    auto running = signInRecordingTheEnd(provider, done, failure);
    ASSERT_TRUE(QTest::qWaitFor([&] { return genuine.isValid(); }, 5000));

    // Each stray answer goes to the listener's own host, port and path with only the query
    // changed: first a forged code and state, then a refusal that carries no state.
    for (const char* stray : { "code=forged-code&state=forged-state", "error=access_denied" }) {
        SCOPED_TRACE(stray);
        QUrl url = genuine;
        url.setQuery(QString::fromLatin1(stray));
        const CurlPage page = runTask(CurlPage::fetch(url));
        EXPECT_EQ(page.status, 400);
        EXPECT_TRUE(page.body.contains("does not belong to the sign-in Tarnwick is waiting for"))
            << page.body.toStdString();
        // Neither answer ended the sign-in: it is still running and still pending in the
        // coordinator.
        EXPECT_FALSE(done);
        EXPECT_TRUE(DropboxOAuthCoordinator::hasPendingSignIn());
    }

    // The captured query carries the real code and state, so this fetch is the one that completes
    // the sign-in and gets the completion page.
    const CurlPage page = runTask(CurlPage::fetch(genuine));
    EXPECT_TRUE(page.isCompletePage()) << "curl " << page.curlExit << ", status " << page.status;
    EXPECT_TRUE(page.body.contains("Tarnwick received the answer from Dropbox.")) << page.body.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_FALSE(failure);
    EXPECT_TRUE(provider->heldAccessToken().has_value());
    // One ignored-answer log line per stray answer, two in all.
    EXPECT_EQ(loggedText().count(QStringLiteral("[LoopbackRedirectReceiver] Ignored an answer without the state of "
                                                "the pending Dropbox sign-in")),
        2);
}

TEST_F(DropboxSignIn, AnAnswerOnTheApplicationSchemeInAnotherLetterCaseIsTaken)
{
    auto browser = std::make_shared<FollowingBrowser>();
    QUrl genuine;
    browser->tamper = [&](QUrl& location) {
        genuine = location;
        location = QUrl(); // the browser never reaches the listener
    };
    auto provider = makeAuthProvider(browser);
    bool done = false;
    // The lambda captures nothing, so the running coroutine uses only its parameters: the provider
    // held by value, and the flag as a reference to done, which outlives the task.
    auto signingIn = [](std::shared_ptr<DropboxAuthProvider> signIn, bool& finished) -> QCoro::Task<void> {
        co_await signIn->signIn();
        finished = true;
    };
    auto running = signingIn(provider, done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return genuine.isValid(); }, 5000));

    // The scheme is written in mixed case; handleRedirect returning true shows that the
    // coordinator matches the application scheme without regard to letter case.
    QUrl onScheme(QStringLiteral("COM.quorvane.Tarnwick://oauth/dropbox"));
    // The query is copied in its encoded form with StrictMode, so code and state reach the
    // coordinator byte for byte as the fake issued them.
    onScheme.setQuery(genuine.query(QUrl::FullyEncoded), QUrl::StrictMode);
    EXPECT_TRUE(DropboxOAuthCoordinator::handleRedirect(onScheme));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_TRUE(provider->heldAccessToken().has_value());
}

TEST_F(DropboxSignIn, ADeniedAccessEndsAsCancelledAndLaterAnswersAreRefused)
{
    // The fake is told to deny, so the sign-in ends with the cancellation message and writes no
    // token to the keyring.
    oauthSettings({ { QStringLiteral("deny"), true } });
    auto provider = makeAuthProvider();
    EXPECT_EQ(failureText([&] { runTask(provider->signIn()); }), QStringLiteral("Dropbox sign-in was cancelled"));
    EXPECT_FALSE(provider->heldAccessToken().has_value());
    EXPECT_FALSE(hasItem(DropboxAuthProvider::tokenKeychainKey));

    // Once the denied sign-in is over, a further refusal on the application scheme is declined and
    // logged as having no pending flow.
    EXPECT_FALSE(DropboxOAuthCoordinator::handleRedirect(
        QUrl(QStringLiteral("com.quorvane.tarnwick://oauth/dropbox?error=access_denied"))));
    EXPECT_TRUE(
        loggedText().contains(QStringLiteral("[DropboxOAuthCoordinator] No pending OAuth flow, ignoring redirect")));
}

TEST_F(DropboxSignIn, URLsOfOtherFlowsAreDeclinedWithoutALogLine)
{
    // The whole log is compared before and after, so any line written while declining fails the
    // test.
    const QString before = loggedText();
    // An https URL, the application's scheme with another provider's path, a mailto URL and a
    // string without a scheme: none of them is a Dropbox redirect.
    for (const char* url : { "https://example.com/?code=abc&state=xyz", "tarnwick://oauth/box?code=abc",
             "mailto:ada@example.com", "no-scheme" }) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(DropboxOAuthCoordinator::handleRedirect(QUrl(QString::fromLatin1(url))));
    }
    EXPECT_EQ(loggedText(), before);
}

TEST_F(DropboxSignIn, ANewerSignInEndsTheOneStillWaitingAsCancelled)
{
    auto stalled = std::make_shared<FollowingBrowser>();
    // Blanking every redirect leaves the first sign-in waiting for an answer that never comes.
    stalled->tamper = [](QUrl& location) { location = QUrl(); };
    auto provider = makeAuthProvider(stalled);
    std::exception_ptr firstFailure;
    bool firstDone = false;
    auto first = signInRecordingTheEnd(provider, firstDone, firstFailure);
    ASSERT_TRUE(DropboxOAuthCoordinator::hasPendingSignIn());

    // The second provider has its own following browser. Starting its sign-in ends the first one,
    // still pending, as cancelled, and the second sign-in completes.
    auto second = makeAuthProvider();
    runTask(second->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, 5000));
    EXPECT_EQ(
        failureText([&] { std::rethrow_exception(firstFailure); }), QStringLiteral("Dropbox sign-in was cancelled"));
    EXPECT_TRUE(second->heldAccessToken().has_value());
    // The cancelled provider holds no token, even though the second sign-in wrote one to the
    // shared keyring.
    EXPECT_FALSE(provider->heldAccessToken().has_value());
}

TEST_F(DropboxSignIn, FailsAtOnceWithoutAnAppKeyOrABrowser)
{
    // An empty app key makes signIn() fail before any browser is opened.
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::dropboxAppKeyKey), QString());
    auto provider = makeAuthProvider();
    EXPECT_EQ(failureText([&] { runTask(provider->signIn()); }),
        QStringLiteral("DropboxAppKey not configured in the application properties. See the Dropbox section of "
                       "README.md"));

    // The key is put back, so the browser is the only thing missing in the second case.
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::dropboxAppKeyKey), testAppKey);
    auto noBrowser = std::make_shared<FollowingBrowser>();
    // With opens false, open() records the URL but returns false, which signIn() reports as the
    // browser failure.
    noBrowser->opens = false;
    auto unopened = makeAuthProvider(noBrowser);
    EXPECT_EQ(failureText([&] { runTask(unopened->signIn()); }),
        QStringLiteral("Could not open a web browser for the Dropbox sign-in"));
    // The failed open leaves no pending sign-in behind.
    EXPECT_FALSE(DropboxOAuthCoordinator::hasPendingSignIn());
}

TEST(DropboxPkce, VerifierAndChallengeAre43UrlSafeCharacters)
{
    // Twenty fresh verifiers, so length and alphabet are checked across several random draws
    // rather than for one value.
    for (int round = 0; round < 20; ++round) {
        const QString verifier = DropboxOAuthCoordinator::makePKCECodeVerifier();
        const QString challenge = DropboxOAuthCoordinator::makePKCECodeChallenge(verifier);
        for (const QString& text : { verifier, challenge }) {
            EXPECT_EQ(text.size(), 43);
            EXPECT_FALSE(text.contains(u'+') || text.contains(u'/') || text.contains(u'='));
        }
    }
    // RFC 7636's example.
    EXPECT_EQ(
        DropboxOAuthCoordinator::makePKCECodeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

} // namespace
} // namespace tarnwick::test
