// Google sign-in against the fake cloud's OAuth endpoints: the browser step is played by a browser that follows
// Google's redirect back to the loopback address.

#include "google_drive_test_support.h"

#include "app/engine/registry/auth_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/providers/google_drive/drive_download_manager.h"
#include "app/providers/google_drive/drive_item_requests.h"
#include "app/providers/google_drive/drive_scope_manager.h"
#include "app/providers/google_drive/google_auth_provider.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_sign_in_client.h"
#include "app/providers/google_drive/google_sign_in_token_provider.h"
#include "app/providers/google_drive/google_token_store.h"
#include "app/services/app_logger.h"
#include "app/services/keychain/keychain_store.h"
#include "core/platform/notification_center.h"
#include "core/platform/refused_token_retry.h"
#include "tests/support/fake_clock.h"
#include "tests/support/held_sleeper.h"
#include "tests/support/keyring_unlock_order.h"
#include "tests/support/prompt_answered_at_the_end.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// A sign-in service over a browser the test controls.
struct SignInRig {
    // Shared with the sign-in client so the test can read what the browser opened, the codes it
    // saw and the loopback pages it fetched, and can set `tamper` or `presentable` before a
    // sign-in starts.
    std::shared_ptr<FollowingBrowser> browser = std::make_shared<FollowingBrowser>();
    // Each rig builds a new service and client over its own browser, so making a second rig acts
    // as a relaunch that shares only the keyring with the first.
    std::shared_ptr<GoogleAuthService> service
        = std::make_shared<GoogleAuthService>(std::make_shared<GoogleSignInClient>(browser));
};

// True when the shared keychain holds an entry under the token store's service name and account;
// the tests use it to tell whether a sign-in was persisted or forgotten.
bool keptSignIn()
{
    return KeychainStore::shared()
        .load(GoogleTokenStore::serviceName(), QString::fromLatin1(GoogleTokenStore::account))
        .has_value();
}

// The browser ended on a complete page of the program's with `text`, repeating nothing of the answer.
void expectBrowserEndedOn(const FollowingBrowser& browser, const char* text)
{
    // The loopback page arrives asynchronously, so this waits up to ten seconds; a failed ASSERT
    // here returns only from this helper, not from the calling test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.loopbackPages->isEmpty(); }, 10000));
    const CurlPage page = browser.loopbackPages->first();
    EXPECT_TRUE(page.isCompletePage()) << "curl " << page.curlExit << ", status " << page.status;
    EXPECT_TRUE(page.body.contains(text)) << page.body.toStdString();
    // The secrets to look for are every authorization code the browser saw plus the `state` of the
    // first URL it opened; the page must echo none of them.
    QStringList answer = browser.codes;
    answer.append(QUrlQuery(browser.opened.value(0)).queryItemValue(QStringLiteral("state")));
    for (const QString& secret : answer) {
        // Asserting each secret is non-empty makes sure the body check below is comparing against
        // something real.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(page.body.contains(secret.toUtf8())) << secret.toStdString();
    }
}

class GoogleSignIn : public DriveCloudTest {
protected:
    // Clears the active vault before each test, because the tests check that a sign-in makes the
    // account's vault active and that a refused one leaves none active.
    GoogleSignIn() { VaultManager::shared().setActiveVaultUID(QString()); }

    // `signIn` returns before the flow finishes, so the helper polls `isSignedIn` for up to ten
    // seconds.
    void signInAndWait(SignInRig& rig)
    {
        rig.service->signIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.service->isSignedIn(); }, 10000));
    }

    // Sends settings to the fake cloud's OAuth control endpoint; the tests here use the keys
    // `withheldScopes` and `deny`.
    void oauthSettings(const QJsonObject& settings) { cloud.control("PUT", QStringLiteral("/oauth/google"), settings); }
};

// Checks the authorization URL the browser was sent to, then the account details taken from the
// answer, the persisted entry and the active vault.
TEST_F(GoogleSignIn, CompletesThroughTheBrowserWithPkceAndNamesTheAccountFromItsIdToken)
{
    SignInRig rig;
    signInAndWait(rig);

    // Exactly one browser open per sign-in.
    ASSERT_EQ(rig.browser->opened.size(), 1);
    const QUrlQuery asked(rig.browser->opened.first());
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("client_id")), testClientID);
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url: 32 bytes are 256 bits,
    // and ceil(256 / 6) gives 43 characters.
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    // The state must be at least as long as the challenge; only a lower bound is checked.
    EXPECT_GE(asked.queryItemValue(QStringLiteral("state")).size(), 43);
    // The redirect goes to a listener on the IPv4 loopback address; the port varies, so only the
    // prefix is compared.
    EXPECT_TRUE(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("http://127.0.0.1:")));
    // Scopes travel as one space-separated value; SkipEmptyParts drops gaps from doubled spaces.
    const QStringList scopes
        = asked.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded).split(u' ', Qt::SkipEmptyParts);
    for (const QString& scope : { QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile"),
             DriveScopeManager::driveAppDataScope, DriveScopeManager::driveFileScope })
        EXPECT_TRUE(scopes.contains(scope)) << scope.toStdString();

    EXPECT_EQ(rig.service->userEmail(), adaEmail);
    EXPECT_EQ(rig.service->userName(), adaName);
    ASSERT_TRUE(rig.service->userID().has_value());
    EXPECT_TRUE(rig.service->grantedScopes().contains(DriveScopeManager::driveAppDataScope));
    EXPECT_TRUE(rig.service->grantedScopes().contains(DriveScopeManager::driveFileScope));
    EXPECT_TRUE(keptSignIn());

    // The account's vault becomes the active one.
    const QString vault = VaultUID::forGoogleAccount(*rig.service->userID());
    // The vault switch happens after the sign-in completes, so it is awaited rather than read at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return VaultManager::shared().activeVaultUID() == vault; }, 5000));
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Successfully signed in as Ada Lovelace")));
    // Also checks that the success page repeats neither the code nor the state.
    expectBrowserEndedOn(*rig.browser, "Tarnwick received the answer from Google.");
}

TEST_F(GoogleSignIn, AGrantMissingARequiredDriveScopeIsRefusedWithTheMissingScopes)
{
    // `withheld` is what the fake Google leaves out of the grant; `missing` is the exact list the
    // rejection must report, in its own order.
    struct Case {
        const char* name;
        QStringList withheld;
        QStringList missing;
    };
    // The "neither" case withholds the file scope first but expects app data first, so the
    // reported order comes from the service, not from the grant.
    const std::vector<Case> cases {
        { "no app data", { DriveScopeManager::driveAppDataScope }, { DriveScopeManager::driveAppDataScope } },
        { "no files", { DriveScopeManager::driveFileScope }, { DriveScopeManager::driveFileScope } },
        { "neither", { DriveScopeManager::driveFileScope, DriveScopeManager::driveAppDataScope },
            { DriveScopeManager::driveAppDataScope, DriveScopeManager::driveFileScope } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each iteration replaces the fake cloud's settings with this case's withheld scopes
        // before signing in.
        oauthSettings({ { QStringLiteral("withheldScopes"), QJsonArray::fromStringList(c.withheld) } });
        QObject context;
        // Filled by the observer when the service posts the missing-permissions rejection; stays
        // empty until then.
        std::optional<QVariantMap> rejection;
        NotificationCenter::defaultCenter().observe(GoogleAuthService::authRejectedMissingPermissions, &context,
            [&](const QVariantMap& userInfo) { rejection = userInfo; });
        SignInRig rig;
        // Starts from an account already signed in, to show that a refused grant also signs out an
        // earlier account.
        rig.service->setSignedInUser(signedInAda(driveToken()));

        rig.service->signIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rejection.has_value(); }, 10000));
        // With two scopes missing, for example, the message reads "Missing required permissions: "
        // followed by both scopes joined with ", ".
        EXPECT_EQ(rejection->value(QStringLiteral("missing")).toStringList(), c.missing);
        EXPECT_EQ(rejection->value(QStringLiteral("error")).toString(),
            QStringLiteral("Missing required permissions: ") + c.missing.join(QStringLiteral(", ")));
        // Even an account signed in before ends signed out, and nothing of the refused grant is kept.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.service->isSignedIn() && !keptSignIn(); }, 5000));
        // No vault stays active once the sign-in is refused.
        EXPECT_TRUE(VaultManager::shared().activeVaultUID().isEmpty());
        EXPECT_TRUE(loggedText().contains(QStringLiteral("Gatekeeper: Sign-in rejected due to missing scopes: ")));
    }
}

TEST_F(GoogleSignIn, ARefusedConsentLeavesTheServiceSignedOutAndTheBrowserOnAPageSayingSo)
{
    // With `deny` set, the fake Google answers the redirect with access_denied instead of a code.
    oauthSettings({ { QStringLiteral("deny"), true } });
    SignInRig rig;
    // Ada is signed in first so the test shows a denied consent ends that session too.
    rig.service->setSignedInUser(signedInAda(driveToken()));
    rig.service->signIn();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return loggedText().contains(QStringLiteral("Google sign-in was not completed (access_denied).")); },
        10000));
    // Sign-out follows the logged failure asynchronously, so it is awaited.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.service->isSignedIn(); }, 5000));
    EXPECT_FALSE(keptSignIn());
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Sign-in error: ")));
    expectBrowserEndedOn(*rig.browser, "The sign-in with Google did not complete.");
}

// Another local process can find the listener's port: what it sends there changes nothing, and the browser's own
// redirect still completes the sign-in.
TEST_F(GoogleSignIn, StrayAnswersLeaveTheSignInWaitingAndTheRealRedirectCompletesIt)
{
    // Checks that the loopback listener answers a forged code and state, and an error with no
    // state, with 400, and still accepts the genuine redirect afterwards.
    SignInRig rig;
    QUrl genuine;
    // Keeps the real redirect in `genuine` and sends the browser to the same listener with a
    // forged code and state instead.
    rig.browser->tamper = [&](QUrl& location) {
        genuine = location;
        location.setQuery(QStringLiteral("code=forged-code&state=forged-state"));
    };
    rig.service->signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.browser->loopbackPages->isEmpty(); }, 10000));
    // Same listener address as the genuine redirect, but carrying only an error and no state.
    QUrl refusal = genuine;
    refusal.setQuery(QStringLiteral("error=access_denied"));
    // The first stray page is the one the browser got for the forged redirect; the second is
    // fetched directly here.
    const QList<CurlPage> strayPages { rig.browser->loopbackPages->first(), runTask(CurlPage::fetch(refusal)) };
    for (const CurlPage& page : strayPages) {
        EXPECT_EQ(page.status, 400);
        EXPECT_TRUE(page.body.contains("does not belong to the sign-in Tarnwick is waiting for"))
            << page.body.toStdString();
    }
    // Neither stray answer ended the pending sign-in, either way.
    EXPECT_FALSE(rig.service->isSignedIn());

    // The genuine redirect still works after the two strays.
    const CurlPage page = runTask(CurlPage::fetch(genuine));
    EXPECT_TRUE(page.isCompletePage()) << "curl " << page.curlExit << ", status " << page.status;
    EXPECT_TRUE(page.body.contains("Tarnwick received the answer from Google.")) << page.body.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.service->isSignedIn(); }, 10000));
    EXPECT_EQ(rig.service->userEmail(), adaEmail);
    const QString log = loggedText();
    EXPECT_FALSE(log.contains(QStringLiteral("Sign-in error: ")));
    // Exactly two ignored answers, one for each stray page.
    EXPECT_EQ(log.count(QStringLiteral("[LoopbackRedirectReceiver] Ignored an answer without the state of the pending "
                                       "Google sign-in")),
        2);
    // The forged code is never written to the log.
    EXPECT_FALSE(log.contains(QStringLiteral("forged-code")));
}

TEST_F(GoogleSignIn, RestoresSilentlyAfterARestartAndRefreshesAnExpiredToken)
{
    // The fake clock lets the test move time forward an hour later without waiting.
    FakeClock clock(QDateTime::currentDateTimeUtc());
    QString firstToken;
    {
        // The first rig goes out of scope here; only what it wrote to the keyring remains.
        SignInRig first;
        signInAndWait(first);
        firstToken = first.service->signedInUser()->accessToken;
    }

    // A fresh process: a new service and client over the same keyring.
    const int tokenRequests = requests(QStringLiteral("oauth.google.token"));
    SignInRig second;
    second.service->restorePreviousSignIn();
    // Restoring is asynchronous: the flag is already set when the call returns.
    EXPECT_TRUE(second.service->isRestoring());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.service->isRestoring(); }, 10000));
    ASSERT_TRUE(second.service->isSignedIn());
    EXPECT_EQ(second.service->userEmail(), adaEmail);
    EXPECT_EQ(second.service->signedInUser()->accessToken, firstToken);
    // A kept token that has not expired restores with no request to the token endpoint.
    EXPECT_EQ(requests(QStringLiteral("oauth.google.token")), tokenRequests);

    // An hour later the kept token has expired: the restore trades the refresh token for a new one.
    clock.advance(std::chrono::hours(1));
    SignInRig third;
    third.service->restorePreviousSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !third.service->isRestoring(); }, 10000));
    ASSERT_TRUE(third.service->isSignedIn());
    EXPECT_NE(third.service->signedInUser()->accessToken, firstToken);
    EXPECT_EQ(third.service->userName(), adaName);
    // The expired restore costs exactly one token request.
    EXPECT_EQ(requests(QStringLiteral("oauth.google.token")), tokenRequests + 1);
}

TEST_F(GoogleSignIn, ARestoreWithNothingKeptStaysSignedOutAndLogsNothing)
{
    // Log snapshot taken before the restore, so the test can show the restore adds nothing to it.
    const QString before = loggedText();
    SignInRig rig;
    rig.service->restorePreviousSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.service->isRestoring(); }, 5000));
    EXPECT_FALSE(rig.service->isSignedIn());
    EXPECT_EQ(loggedText(), before);

    // With nothing kept, a refresh must throw; reaching FAIL means it returned normally.
    try {
        runTask(rig.service->refreshTokens());
        FAIL() << "a refresh without any sign-in succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 401);
        EXPECT_EQ(error.description(), QStringLiteral("No previous sign-in found"));
    }
    // The failed refresh does not leave the service marked as restoring.
    EXPECT_FALSE(rig.service->isRestoring());
}

// A keyring that cannot be read says nothing about the kept sign-in: the restore restores nothing, says why, and
// forgets nothing; once the keyring can be read, the next restore brings the account back.
TEST_F(GoogleSignIn, ARestoreThatCannotReadTheKeyringForgetsNothingAndTheNextOneRestores)
{
    {
        SignInRig first;
        signInAndWait(first);
    }
    // Only reads fail here, which is enough for the restore to fail.
    testKeychain().setReadFailure(KeychainStoreError::locked);
    SignInRig relaunched;
    relaunched.service->restorePreviousSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !relaunched.service->isRestoring(); }, 10000));
    EXPECT_FALSE(relaunched.service->isSignedIn());
    // The provider reports the service's read failure as text for display.
    const GoogleAuthProvider provider(relaunched.service);
    EXPECT_EQ(provider.keyringReadFailure(), QStringLiteral("the keyring is locked"));
    EXPECT_TRUE(loggedText().contains(QStringLiteral("[GoogleAuthService] Could not read the saved Google sign-in")));

    testKeychain().setReadFailure(std::nullopt);
    // The failed restore deleted nothing: the entry is still readable once reads work again.
    EXPECT_TRUE(keptSignIn());
    relaunched.service->restorePreviousSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !relaunched.service->isRestoring(); }, 10000));
    EXPECT_TRUE(relaunched.service->isSignedIn());
    // A successful restore clears the recorded read failure.
    EXPECT_EQ(provider.keyringReadFailure(), std::nullopt);
}

// The Google Drive sign-in as the backup preparation and the end of the program reach it, while a test runs.
class RegisteredGoogleSignIn {
public:
    // Registers a provider over the service with the shared AuthManager for Google Drive, so the
    // manager's backup preparation and end-of-program saving reach this service.
    explicit RegisteredGoogleSignIn(std::shared_ptr<GoogleAuthService> service)
    {
        AuthManager::shared().registerProvider(
            std::make_shared<GoogleAuthProvider>(std::move(service)), StorageProviderIdentifier::googleDrive);
    }
    // Registering null on destruction removes the provider, so the shared manager does not keep
    // this test's service after the test ends.
    ~RegisteredGoogleSignIn()
    {
        AuthManager::shared().registerProvider(nullptr, StorageProviderIdentifier::googleDrive);
    }
};

// A sign-in the keyring could not give back at launch (it was locked, and unlocks later) comes back before the next
// backup; while the keyring stays locked, the preparation changes nothing.
TEST_F(GoogleSignIn, ASignInTheLockedKeyringHeldBackAtLaunchComesBackBeforeTheNextBackup)
{
    {
        SignInRig first;
        signInAndWait(first);
    }
    // Unlike `setReadFailure`, this makes writes fail as well as reads.
    testKeychain().setFailure(KeychainStoreError::locked);
    SignInRig relaunched;
    const RegisteredGoogleSignIn registered(relaunched.service);
    relaunched.service->restorePreviousSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !relaunched.service->isRestoring(); }, 10000));
    // Backup preparation while the keyring is still locked leaves the service signed out and the
    // read failure recorded.
    runTask(AuthManager::shared().prepareTokensForBackup());
    EXPECT_FALSE(relaunched.service->isSignedIn());
    EXPECT_EQ(relaunched.service->keyringReadFailure(), QStringLiteral("the keyring is locked"));

    testKeychain().setFailure(std::nullopt);
    // The same preparation after unlocking restores the account and clears the failure.
    runTask(AuthManager::shared().prepareTokensForBackup());
    EXPECT_TRUE(relaunched.service->isSignedIn());
    EXPECT_EQ(relaunched.service->keyringReadFailure(), std::nullopt);
}

// A locked keyring refuses writes as well as reads. A renewal made then is never lost: the account goes on with it,
// and it is saved as soon as the keyring takes it again: at the next renewal, before the next backup, or when the
// program ends, whichever comes first.
TEST_F(GoogleSignIn, ARenewalTheLockedKeyringRefusedIsUsedAndSavedOnceItIsUnlocked)
{
    // Reads the access token straight from the keyring's JSON; a missing entry parses as an empty
    // document and gives an empty string.
    const auto storedAccessToken = [] {
        const std::optional<QByteArray> stored = KeychainStore::shared().load(
            GoogleTokenStore::serviceName(), QString::fromLatin1(GoogleTokenStore::account));
        return QJsonDocument::fromJson(stored.value_or(QByteArray())).object().value(u"accessToken").toString();
    };
    // One pass for each way the keyring can first get the held renewal after unlocking: another
    // renewal, backup preparation, program end, or program end during a prompt.
    for (const AfterUnlock& c : eachFirstAfterUnlock) {
        SCOPED_TRACE(c.name);
        SignInRig rig;
        signInAndWait(rig);
        const RegisteredGoogleSignIn registered(rig.service);
        const QString signedInToken = storedAccessToken();
        ASSERT_EQ(signedInToken, rig.service->signedInUser()->accessToken);
        // `value_or(held)` turns a nullopt answer into the old token, so a renewal that gives
        // nothing fails the not-equal check.
        const auto renew = [&] {
            const QString held = rig.service->signedInUser()->accessToken;
            EXPECT_NE(runTask(rig.service->tokenReplacing(held)).value_or(held), held);
        };

        // Two renewals while locked: the service keeps using the newest token in memory although
        // neither could be written.
        testKeychain().setFailure(KeychainStoreError::locked);
        renew();
        renew();
        testKeychain().setFailure(std::nullopt);
        // Nothing was written while the keyring was locked.
        EXPECT_EQ(storedAccessToken(), signedInToken);

        switch (c.first) {
        case FirstAfterUnlock::renewal:
            renew();
            break;
        case FirstAfterUnlock::backupPreparation:
            runTask(AuthManager::shared().prepareTokensForBackup());
            break;
        case FirstAfterUnlock::programEnd:
            AuthManager::shared().saveUnsavedTokensBeforeQuit();
            break;
        case FirstAfterUnlock::programEndDuringAPrompt: {
            HeldKeychainStore keyring(testKeychain());
            KeychainStore::setSharedForTesting(&keyring);
            GoogleAuthProvider provider(rig.service);
            // The second argument starts a restore and returns a check that waits for the restore
            // to finish.
            quitWhileAPromptIsOpen(
                keyring,
                [&rig] {
                    rig.service->restorePreviousSignIn();
                    return [&rig] { ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.service->isRestoring(); }, 10000)); };
                },
                provider);
            KeychainStore::setSharedForTesting(&testKeychain());
            break;
        }
        }
        ASSERT_TRUE(rig.service->isSignedIn());
        // Whichever path ran, the keyring now holds the token the service is using.
        EXPECT_EQ(storedAccessToken(), rig.service->signedInUser()->accessToken);

        // A new rig reads only the keyring, so this shows the saved renewal survives a relaunch.
        SignInRig relaunched;
        relaunched.service->restorePreviousSignIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !relaunched.service->isRestoring(); }, 10000));
        ASSERT_TRUE(relaunched.service->isSignedIn());
        EXPECT_EQ(relaunched.service->signedInUser()->accessToken, rig.service->signedInUser()->accessToken);
    }
}

// The keyring holds a renewal's save (it answers late, or asks to be unlocked) as the program ends: the end waits for
// it, so the keyring holds the renewed tokens once the end has returned.
TEST_F(GoogleSignIn, ARenewalStillBeingSavedWhenTheProgramEndsIsInTheKeyringOnceTheEndReturns)
{
    SignInRig rig;
    signInAndWait(rig);
    const RegisteredGoogleSignIn registered(rig.service);
    const QString signedInToken = rig.service->signedInUser()->accessToken;
    // Keyring wrapper whose saves can be held open until answered; it becomes the shared keyring
    // here.
    HeldKeychainStore keyring(testKeychain());
    KeychainStore::setSharedForTesting(&keyring);
    keyring.holdSaves();
    // The renewal task is kept in a shared pointer so it stays alive while its save is held, and
    // its result can be awaited at the end.
    auto renewing = std::make_shared<QCoro::Task<std::optional<QString>>>(rig.service->tokenReplacing(signedInToken));
    // Exactly one save is held, so the renewal is still writing when the program end begins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring.waiting() == 1; }, 10000));

    // The keyring answers while the end waits for it; should the end not wait, it answers after a while, and the test
    // fails rather than hangs.
    std::optional<QByteArray> stored;
    {
        const PromptAnsweredAtTheEnd prompt(keyring);
        AuthManager::shared().saveUnsavedTokensBeforeQuit();
        // Read from the underlying keyring rather than the holding wrapper, to see what was really
        // written.
        stored = testKeychain().load(GoogleTokenStore::serviceName(), QString::fromLatin1(GoogleTokenStore::account));
    }
    const QString storedToken
        = QJsonDocument::fromJson(stored.value_or(QByteArray())).object().value(u"accessToken").toString();
    EXPECT_NE(storedToken.toStdString(), signedInToken.toStdString())
        << "the renewal's save had not ended when the end of the program returned";
    // The stored token is the one the renewal produced.
    EXPECT_EQ(storedToken.toStdString(), runTask(std::move(*renewing)).value_or(QString()).toStdString());
    // Puts the plain keyring back as the shared one, since the wrapper is destroyed when the test
    // ends.
    KeychainStore::setSharedForTesting(&testKeychain());
}

// Asks the token source once and records either the token or a failure; the pointers refer to the
// test's locals, which stay alive because the test waits until all ten callers have ended.
QCoro::Task<void> collectToken(std::shared_ptr<TokenProvider> tokens, std::vector<QString>* answers, int* failures)
{
    try {
        auto asking = tokens->accessToken();
        answers->push_back(co_await std::move(asking));
    } catch (const Error&) {
        ++*failures;
    }
}

// Ten callers asking at once for an expired token must cause one token request, and all of them
// share its outcome.
TEST_F(GoogleSignIn, TenConcurrentCallersOfAnExpiringTokenShareOneRefresh)
{
    struct Case {
        const char* name;
        bool tokenEndpointFails;
    };
    for (const Case& c : { Case { "refresh succeeds", false }, Case { "refresh fails", true } }) {
        SCOPED_TRACE(c.name);
        FakeClock clock(QDateTime::currentDateTimeUtc());
        SignInRig rig;
        signInAndWait(rig);
        const QString oldToken = rig.service->signedInUser()->accessToken;
        // Moves one hour ahead so the signed-in token is expired and every caller needs a refresh.
        clock.advance(std::chrono::hours(1));
        // The answer waits a little, so that all ten ask while the refresh is still out. On a busy machine an
        // instant answer can finish the first caller's refresh before the next one asks, and a caller that comes
        // after a refresh rightly starts its own.
        cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("method"), "POST" },
            { QStringLiteral("path"), QStringLiteral("/token") }, { QStringLiteral("stallMs"), 500 } });
        // In the failing case the one refresh gets a 503, and all ten callers must see that
        // failure.
        if (c.tokenEndpointFails)
            failNext(QStringLiteral("POST"), QStringLiteral("/token"), 503);
        const int before = requests(QStringLiteral("oauth.google.token"));

        const auto tokens = std::make_shared<GoogleSignInTokenProvider>(rig.service);
        std::vector<QString> answers;
        int failures = 0;
        // The tasks are held in the vector so they are not destroyed before they finish.
        std::vector<QCoro::Task<void>> callers;
        for (int i = 0; i < 10; ++i)
            callers.push_back(collectToken(tokens, &answers, &failures));
        // The first caller has already started the refresh by the time the loop ends.
        EXPECT_TRUE(rig.service->isRefreshing());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() + failures == 10; }, 10000));

        // One token request whether the refresh succeeds or fails.
        EXPECT_EQ(requests(QStringLiteral("oauth.google.token")), before + 1);
        EXPECT_FALSE(rig.service->isRefreshing());
        if (c.tokenEndpointFails) {
            EXPECT_EQ(failures, 10);
        } else {
            ASSERT_EQ(answers.size(), 10u);
            EXPECT_NE(answers.front(), oldToken);
            // All ten got the same new token.
            EXPECT_EQ(answers, std::vector<QString>(10, answers.front()));
        }
    }
}

// The source refreshes only when fewer than 300 seconds remain or no expiry is known: 301 and
// exactly 300 seconds keep the token, 299 refreshes.
TEST_F(GoogleSignIn, TheTokenSourceRefreshesOnlyWithinFiveMinutesOfExpiry)
{
    FakeClock clock(QDateTime::currentDateTimeUtc());
    SignInRig rig;
    signInAndWait(rig);
    struct Case {
        const char* name;
        std::optional<qint64> secondsLeft;
        bool refreshes;
    };
    const std::vector<Case> cases {
        { "301 s left", 301, false },
        { "exactly 300 s left", 300, false },
        { "299 s left", 299, true },
        { "no expiry known", std::nullopt, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a copy of the current user's expiry and installs it, so the next case
        // starts from the token the previous one left.
        GoogleUser user = *rig.service->signedInUser();
        if (c.secondsLeft)
            user.accessTokenExpiry = clock.now().addSecs(*c.secondsLeft);
        else
            user.accessTokenExpiry.reset();
        rig.service->setSignedInUser(user);
        const int before = requests(QStringLiteral("oauth.google.token"));
        // A new token source for each case, so no state carries over from the previous case.
        GoogleSignInTokenProvider tokens(rig.service);
        const QString token = runTask(tokens.accessToken());
        EXPECT_EQ(requests(QStringLiteral("oauth.google.token")) - before, c.refreshes ? 1 : 0);
        EXPECT_EQ(token, rig.service->signedInUser()->accessToken);
        // The token changed exactly when a refresh was expected.
        EXPECT_EQ(token != user.accessToken, c.refreshes);
    }
}

// The provider hands out the access token, not the ID token, and derives a vault from the user ID.
TEST_F(GoogleSignIn, TheProviderAnswersTheAccessTokenAndTheVaultOfTheAccount)
{
    SignInRig rig;
    signInAndWait(rig);
    GoogleAuthProvider provider(rig.service);
    const std::optional<QString> token = runTask(provider.accessToken());
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(*token, rig.service->signedInUser()->accessToken);
    // The access token must differ from the ID token.
    EXPECT_NE(token, rig.service->idTokenString());
    EXPECT_EQ(runTask(provider.userEmail()), adaEmail);
    EXPECT_TRUE(runTask(provider.isSignedIn()));
    EXPECT_TRUE(runTask(provider.tokenProvider()) != nullptr);

    struct Case {
        QString userID;
        std::optional<QString> vault;
    };
    // Going by these expectations: '.' and '-' are dropped while '_' stays ("a.b-c_d" gives
    // "abc_d"); 100 sevens are cut to 80; an ID left empty, as ".-@" is, falls back to
    // "google_drive_legacy".
    const std::vector<Case> cases {
        { QStringLiteral("1234567890"), QStringLiteral("google_drive_1234567890") },
        { QStringLiteral("a.b-c_d"), QStringLiteral("google_drive_abc_d") },
        { QString(100, u'7'), QStringLiteral("google_drive_") + QString(80, u'7') },
        { QStringLiteral(".-@"), QStringLiteral("google_drive_legacy") },
        { QString(), QStringLiteral("google_drive_legacy") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userID.toStdString());
        GoogleUser user = *rig.service->signedInUser();
        user.userID = c.userID;
        rig.service->setSignedInUser(user);
        EXPECT_EQ(runTask(provider.vaultUID()), c.vault);
    }

    // After sign-out the provider answers nothing; the keyring entry is removed asynchronously, so
    // its removal is awaited.
    runTask(provider.signOut());
    EXPECT_FALSE(runTask(provider.isSignedIn()));
    EXPECT_EQ(runTask(provider.vaultUID()), std::nullopt);
    EXPECT_EQ(runTask(provider.accessToken()), std::nullopt);
    EXPECT_TRUE(runTask(provider.tokenProvider()) == nullptr);
    EXPECT_TRUE(QTest::qWaitFor([] { return !keptSignIn(); }, 5000));
}

TEST_F(GoogleSignIn, WithoutAWindowNothingStartsAndTheProviderGivesUpAfterItsPolls)
{
    // The fake sleeper records each sleep without waiting, so the provider's polls finish at once.
    FakeSleeper sleeper;
    SignInRig rig;
    // No window can be presented, so the browser is never opened and the provider falls back to
    // polling.
    rig.browser->presentable = false;
    GoogleAuthProvider provider(rig.service);
    try {
        runTask(provider.signIn());
        FAIL() << "a sign-in without a window completed";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 401);
        EXPECT_EQ(error.description(), QStringLiteral("Sign-in did not complete within timeout"));
    }
    // The provider gives up after 300 polls of 100 ms, 30 seconds in total, failing with 401.
    EXPECT_EQ(sleeper.sleeps(), std::vector<std::chrono::milliseconds>(300, 100ms));
    EXPECT_TRUE(rig.browser->opened.isEmpty());
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Error: Could not find a window to present the sign-in flow.")));

    try {
        // Asking for more scopes also needs a window and fails with 401 at once.
        runTask(rig.service->requestAdditionalScopes({ QStringLiteral("https://www.googleapis.com/auth/drive") }));
        FAIL() << "scope consent without a window went ahead";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 401);
        EXPECT_EQ(error.description(), QStringLiteral("No window to present consent"));
    }
}

// Awaits `task` and notes how it ended: nothing thrown, or its failure.
QCoro::Task<void> noteEnd(QCoro::Task<void> task, std::shared_ptr<std::optional<std::exception_ptr>> ended)
{
    // `ended` stays empty while the task runs; a null exception_ptr means it finished without
    // throwing, any other value is the exception it threw.
    try {
        co_await std::move(task);
        *ended = nullptr;
    } catch (...) {
        *ended = std::current_exception();
    }
}

// The provider waits on the browser's answer instead of polling: it signs in on a code, and ends
// cancelled on a denial or when given up before the answer arrives.
TEST_F(GoogleSignIn, TheProviderWaitsForTheBrowsersAnswerAndEndsAsItSays)
{
    struct Case {
        const char* name;
        bool deny;
        bool givenUpFirst;
    };
    const std::vector<Case> cases { { "signs in", false, false }, { "declines on Google's page", true, false },
        { "given up here before the answer", false, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oauthSettings({ { QStringLiteral("deny"), c.deny } });
        FakeSleeper sleeper;
        SignInRig rig;
        // The user is still on Google's page: its answer waits until the test follows it.
        QUrl answer;
        // Takes the redirect away from the browser, leaving it an empty URL, so the answer waits
        // in `answer` until the test fetches it.
        rig.browser->tamper = [&answer](QUrl& location) { answer = std::exchange(location, QUrl()); };
        GoogleAuthProvider provider(rig.service);
        auto ended = std::make_shared<std::optional<std::exception_ptr>>();
        // The task is held so the sign-in keeps running while the test delivers the answer.
        auto signingIn = noteEnd(provider.signIn(), ended);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isValid(); }, 10000));
        // Nothing ends before the answer arrives.
        EXPECT_FALSE(ended->has_value());
        // In the given-up case, the sign-in is cancelled before the answer is delivered.
        if (c.givenUpFirst)
            provider.cancelSignIn();
        runTask(CurlPage::fetch(answer));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended->has_value(); }, 10000));
        // No poll ran while the browser was open, nor after an answer that ended the sign-in.
        EXPECT_TRUE(sleeper.sleeps().empty()) << sleeper.sleeps().size();
        const bool signsIn = !c.deny && !c.givenUpFirst;
        // Success shows as a null exception_ptr; failure as a stored exception.
        EXPECT_EQ(**ended == nullptr, signsIn);
        if (!signsIn) {
            try {
                std::rethrow_exception(**ended);
            } catch (const Error& error) {
                // Both a denial and giving up end with the provider's user-cancelled code.
                EXPECT_EQ(error.code(), AuthProvider::userCancelledErrorCode) << error.description().toStdString();
            }
        }
        EXPECT_EQ(rig.service->isSignedIn(), signsIn);
        EXPECT_EQ(keptSignIn(), signsIn);
        // Signing out resets the keyring for the next case.
        runTask(provider.signOut());
        ASSERT_TRUE(QTest::qWaitFor([] { return !keptSignIn(); }, 5000));
    }
}

// Without an answer from the browser (no window to present it) the provider polls for an account; the sign-in given
// up then ends at once, cancelled.
TEST_F(GoogleSignIn, ASignInGivenUpWhileTheProviderPollsForTheAccountEndsAtOnce)
{
    // The held sleeper keeps each sleep open, so the test can cancel while the provider is inside
    // its first poll.
    HeldSleeper sleeper;
    SignInRig rig;
    rig.browser->presentable = false;
    GoogleAuthProvider provider(rig.service);
    auto ended = std::make_shared<std::optional<std::exception_ptr>>();
    auto signingIn = noteEnd(provider.signIn(), ended);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sleeper.waiting() == 1; }, 10000));
    // Cancelling returns true while a sign-in is in progress.
    EXPECT_TRUE(provider.cancelSignIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->has_value(); }, 10000));
    ASSERT_TRUE(**ended != nullptr);
    try {
        std::rethrow_exception(**ended);
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), AuthProvider::userCancelledErrorCode) << error.description().toStdString();
    }
    // Exactly one poll ran: cancelling ended the sign-in without waiting for another poll.
    EXPECT_EQ(sleeper.sleeps().size(), 1u);
}

TEST_F(GoogleSignIn, ADriveRequestWhoseTokenGoogleRefusesGoesOnceMoreWithARenewedOne)
{
    // `refreshTokenRevoked` expires the refresh token as well; `tokenEndpointStatus` other than
    // 200 fails the one renewal attempt; `signInKept` is whether the keyring still holds the
    // sign-in afterwards.
    struct Case {
        const char* name;
        bool refreshTokenRevoked;
        int tokenEndpointStatus;
        // The request's answer; nothing when it throws.
        std::optional<bool> exists;
        bool signInKept;
        // The keyring can neither be read nor written meanwhile: the renewal serves in memory.
        bool keyringLocked = false;
    };
    const std::vector<Case> cases {
        { "renewed", false, 200, true, true },
        { "refresh token revoked", true, 200, std::nullopt, false },
        { "token endpoint busy", false, 503, std::nullopt, true },
        { "renewed while the keyring is locked", false, 200, true, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInRig rig;
        signInAndWait(rig);
        TokenRenewal<GoogleAuthService>::install(rig.service);
        const QString refused = rig.service->signedInUser()->accessToken;
        // The folder is created while the token is still accepted, so the later request has
        // something to find.
        const QString folder = runTask(DriveItemRequests::createFolder(QStringLiteral("Kept"), std::nullopt, refused));
        // Tells the fake cloud to refuse this access token from now on, and in the revoked case
        // the refresh token too.
        QJsonObject expiry { { QStringLiteral("accessToken"), refused } };
        if (c.refreshTokenRevoked)
            expiry.insert(QStringLiteral("refreshToken"), rig.service->signedInUser()->refreshToken);
        cloud.control("POST", QStringLiteral("/tokens/expire"), expiry);
        if (c.tokenEndpointStatus != 200)
            failNext(QStringLiteral("POST"), QStringLiteral("/token"), c.tokenEndpointStatus);
        const int before = requests(QStringLiteral("oauth.google.token"));

        if (c.keyringLocked)
            testKeychain().setFailure(KeychainStoreError::locked);
        std::optional<bool> exists;
        try {
            // A failed request throws; catching it leaves `exists` empty, which is what the
            // failing cases expect.
            exists = runTask(DriveItemRequests::fileExists(folder, refused));
        } catch (const Error&) {
        }
        // Unlocked before the checks below, which read the keyring.
        testKeychain().setFailure(std::nullopt);
        EXPECT_EQ(exists, c.exists);
        // Each case makes exactly one renewal attempt, whether it succeeds or not.
        EXPECT_EQ(requests(QStringLiteral("oauth.google.token")) - before, 1);
        EXPECT_EQ(keptSignIn(), c.signInKept);
        ASSERT_TRUE(rig.service->isSignedIn());
        // The refused token is never handed out again: a request still holding it gets the renewed one, and the
        // token source refreshes first while there is none.
        GoogleSignInTokenProvider tokens(rig.service);
        if (c.exists) {
            EXPECT_EQ(runTask(DriveItemRequests::fileExists(folder, refused)), true);
            // A download takes the renewed token the same way.
            const QString file = seed(folder,
                { QJsonObject { { QStringLiteral("name"), QStringLiteral("a.txt") },
                    { QStringLiteral("content"), QStringLiteral("kept") } } })
                                     .at(0)
                                     .toObject()
                                     .value(QStringLiteral("id"))
                                     .toString();
            TempEnvironment local;
            // The download is given only the refused token, yet must succeed using the renewed
            // one.
            DriveDownloadManager downloads(std::make_shared<FixedTokenProvider>(QStringList { refused }));
            runTask(downloads.downloadFile(file, std::nullopt, local.path(QStringLiteral("a.txt")), {}));
            EXPECT_EQ(readFile(local.path(QStringLiteral("a.txt"))), QByteArray("kept"));
            EXPECT_NE(runTask(tokens.accessToken()), refused);
            // The download and the token source reuse the one renewal: still a single token
            // request.
            EXPECT_EQ(requests(QStringLiteral("oauth.google.token")) - before, 1);
        } else if (c.signInKept) {
            EXPECT_NE(runTask(tokens.accessToken()), refused);
            // The failed renewal left no usable token, so the token source asks again: two
            // requests in total.
            EXPECT_EQ(requests(QStringLiteral("oauth.google.token")) - before, 2);
        }
    }
    // Removes the renewal hook so later tests do not reach this released service.
    TokenRenewal<GoogleAuthService>::install({});
}

TEST_F(GoogleSignIn, ATokenSourceOverAReleasedServiceFailsWithCodeTwo)
{
    // The temporary rig is destroyed at once; the service lives on only through this pointer.
    std::shared_ptr<GoogleAuthService> service = SignInRig().service;
    service->setSignedInUser(signedInAda(driveToken()));
    GoogleSignInTokenProvider tokens(service);
    // The token source does not keep the service alive: once the last owner is reset, both calls
    // below fail with code 2.
    service.reset();
    for (const bool refresh : { false, true }) {
        try {
            if (refresh)
                runTask(tokens.refresh());
            else
                runTask(tokens.accessToken());
            FAIL() << "a released service answered";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), 2);
            EXPECT_EQ(error.description(), QStringLiteral("AuthService deallocated"));
        }
    }
}

} // namespace
} // namespace tarnwick::test
