// Box sign-in through the fake token-exchange backend: the browser is played by FollowingBrowser, which follows
// Box's and the backend's redirects and hands the app redirect to BoxOAuthCoordinator.

#include "box_test_support.h"

#include "app/encryption/keychain_service.h"
#include "app/engine/registry/auth_manager.h"
#include "app/providers/box/box_oauth_coordinator.h"
#include "app/providers/box/box_oauth_state.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/keychain_store.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "tests/support/run_task.h"

#include <QTest>
#include <QUrlQuery>

namespace tarnwick::test {
namespace {

// An entry of the shared keychain under the default service name, decoded as UTF-8; nullopt when
// there is no entry.
std::optional<QString> keychainItem(const char* account)
{
    const std::optional<QByteArray> bytes
        = KeychainStore::shared().load(KeychainService::defaultServiceName(), QString::fromLatin1(account));
    return bytes ? std::optional(QString::fromUtf8(*bytes)) : std::nullopt;
}

// The state of a URL's query, with its csrf replaced.
QString forgedState(const QString& appRedirectURI)
{
    // A csrf the sign-in never issued, with the real redirect URI kept, so only the csrf
    // comparison can reject this state.
    return BoxOAuthState::encode(QStringLiteral("00000000-0000-0000-0000-000000000000"), appRedirectURI);
}

void replaceQueryItem(QUrl& url, const QString& name, const std::optional<QString>& value)
{
    // All items of that name are removed before the new one is added, so this sets the item, or
    // only deletes it when the value is nullopt.
    QUrlQuery query(url);
    query.removeAllQueryItems(name);
    if (value)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(*value)));
    // Setting the fully encoded query in strict mode keeps Qt from reinterpreting the escapes that
    // were added by hand.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
}

using BoxSignIn = BoxCloudTest;
using Rig = SignInRig;

TEST_F(BoxSignIn, CompletesThroughTheBackendAndStoresTheAccount)
{
    Rig rig;
    // nullopt means the sign-in ended without an Error.
    EXPECT_EQ(signIn(rig), std::nullopt);

    // The browser was opened once, with Box's authorization URL; its query is checked below.
    ASSERT_EQ(rig.browser.opened.size(), 1);
    const QUrlQuery asked(rig.browser.opened.first());
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("client_id")), boxClientID);
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("scope")), QStringLiteral("root_readwrite"));
    // The redirect goes to the backend's callback, not straight to the app.
    EXPECT_TRUE(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                    .endsWith(QStringLiteral("/Prod/oauth/box/callback")));
    // The state goes out percent-encoded in full: its Base64 arrives at the backend and back unchanged.
    const QString sentState = asked.queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded);
    // None of Base64's '+', '/' or '=' appear raw in the encoded state.
    EXPECT_FALSE(sentState.contains(u'+') || sentState.contains(u'/') || sentState.contains(u'='));
    ASSERT_EQ(rig.browser.redirects.size(), 1);
    EXPECT_EQ(rig.browser.redirects.first().scheme(), QStringLiteral("com.quorvane.tarnwick"));
    // One app redirect reached the coordinator, and the coordinator took it.
    EXPECT_TRUE(rig.browser.taken.first());

    const std::shared_ptr<BoxAuthProvider>& provider = rig.provider;
    EXPECT_TRUE(runTask(provider->isSignedIn()));
    EXPECT_EQ(provider->accountId(), adaID());
    EXPECT_EQ(provider->accountEmail(), adaEmail);
    EXPECT_EQ(provider->accountName(), adaName);
    // The vault uid is "box_" followed by the account id.
    EXPECT_EQ(runTask(provider->vaultUID()), QStringLiteral("box_") + adaID());
    // The backend made ".tarnwick" and reported it as the root folder.
    ASSERT_TRUE(provider->folderID().has_value());
    // The first child of the root is the folder the backend made.
    EXPECT_EQ(tree().value(QStringLiteral("children")).toArray().first().toObject().value(QStringLiteral("name")),
        QStringLiteral(".tarnwick"));
    // The keychain holds the token, account id, folder id, session id and expiry that the sign-in
    // stored.
    EXPECT_EQ(keychainItem(BoxAuthProvider::tokenKeychainKey), provider->currentAccessToken());
    EXPECT_EQ(keychainItem(BoxAuthProvider::accountIdKeychainKey), adaID());
    EXPECT_EQ(keychainItem(BoxAuthProvider::folderIdKeychainKey), provider->folderID());
    EXPECT_TRUE(keychainItem(BoxAuthProvider::sessionIdKeychainKey).has_value());
    EXPECT_TRUE(keychainItem(BoxAuthProvider::tokenExpiresAtKeychainKey).has_value());
    // A finished sign-in leaves nothing pending for a later redirect.
    EXPECT_FALSE(BoxOAuthCoordinator::hasPendingSignIn());

    // The redirect carried the tokens: no trace of them, or of its query, in the log.
    const QString log = loggedText();
    // Neither the access token nor the session id appears anywhere in the log.
    EXPECT_FALSE(log.contains(*provider->currentAccessToken()));
    EXPECT_FALSE(log.contains(*keychainItem(BoxAuthProvider::sessionIdKeychainKey)));
    EXPECT_TRUE(log.contains(QStringLiteral("[BoxAuthProvider] Sign-in succeeded")));
}

TEST_F(BoxSignIn, ARedirectWhoseStateIsWrongMissingOrUnreadableIsRefusedAndStoresNothing)
{
    struct Case {
        const char* name;
        std::optional<QString> state;
        QString failure;
    };
    // A forged csrf decodes but does not match, so it fails as a mismatch. Every other case fails
    // earlier, as an invalid state: no state, text that is not Base64, Base64 of text that is not
    // JSON, and JSON that lacks csrf.
    const std::vector<Case> cases {
        { "another sign-in's csrf", forgedState(BoxAuthProvider::appRedirectURI()),
            QStringLiteral("OAuth state mismatch") },
        { "no state", std::nullopt, QStringLiteral("Invalid state parameter") },
        { "not Base64", QStringLiteral("%%%not-base64"), QStringLiteral("Invalid state parameter") },
        { "Base64 of no JSON", QString::fromLatin1(QByteArray("hello").toBase64()),
            QStringLiteral("Invalid state parameter") },
        { "a state without csrf", QString::fromLatin1(QByteArray(R"({"redirect_uri":"x"})").toBase64()),
            QStringLiteral("Invalid state parameter") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so each case is a sign-in of its own.
        Rig rig;
        // The lambda captures c by reference. That is sound because signIn runs, and the browser
        // tampers, within this same loop pass.
        rig.browser.tamper = [&c](QUrl& url) { replaceQueryItem(url, QStringLiteral("state"), c.state); };
        EXPECT_EQ(signIn(rig), c.failure);
        ASSERT_EQ(rig.browser.taken.size(), 1);
        // The coordinator still takes a redirect whose state it rejects; taking it is what ends
        // the waiting sign-in with the failure.
        EXPECT_TRUE(rig.browser.taken.first());
        EXPECT_FALSE(runTask(rig.provider->isSignedIn()));
        // A rejected sign-in writes no token to the keychain.
        EXPECT_FALSE(keychainItem(BoxAuthProvider::tokenKeychainKey).has_value());
        // The sign-in is over: the same redirect again finds nothing waiting.
        EXPECT_FALSE(BoxOAuthCoordinator::handleRedirect(rig.browser.redirects.first()));
    }
}

TEST_F(BoxSignIn, ABackendErrorOrAMissingTokenEndsTheSignInWithItsReason)
{
    struct Case {
        const char* name;
        std::function<void(QUrl&)> tamper;
        QString failure;
    };
    // Error parameters set on the backend's redirect end the sign-in with the error_description. A
    // missing access_token is refused before Box is asked. A token Box does not know fails when
    // the user info is fetched.
    const std::vector<Case> cases {
        { "error with description",
            [](QUrl& url) {
                replaceQueryItem(url, QStringLiteral("error"), QStringLiteral("access_denied"));
                replaceQueryItem(url, QStringLiteral("error_description"), QStringLiteral("The user said no"));
            },
            QStringLiteral("Box OAuth error: The user said no") },
        { "no access token", [](QUrl& url) { replaceQueryItem(url, QStringLiteral("access_token"), std::nullopt); },
            QStringLiteral("Backend did not return access token") },
        { "a token Box does not know",
            [](QUrl& url) { replaceQueryItem(url, QStringLiteral("access_token"), QStringLiteral("forged")); },
            QStringLiteral("Failed to fetch Box user info") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.browser.tamper = c.tamper;
        // Each case ends with its own description, and the provider is left signed out with no
        // stored token.
        EXPECT_EQ(signIn(rig), c.failure);
        EXPECT_FALSE(runTask(rig.provider->isSignedIn()));
        EXPECT_FALSE(keychainItem(BoxAuthProvider::tokenKeychainKey).has_value());
    }
}

TEST_F(BoxSignIn, RedirectsForOtherAppsOrWithoutAPendingSignInAreLeftAlone)
{
    // No sign-in is pending in this test, so even a redirect that carries an access token is
    // refused. The next three differ in scheme or path, or have no scheme at all.
    const QUrl boxRedirect(QStringLiteral("com.quorvane.Tarnwick://oauth/box?access_token=abc"));
    EXPECT_FALSE(BoxOAuthCoordinator::handleRedirect(boxRedirect));
    EXPECT_FALSE(BoxOAuthCoordinator::handleRedirect(QUrl(QStringLiteral("org.example.other://oauth/box?a=1"))));
    EXPECT_FALSE(BoxOAuthCoordinator::handleRedirect(QUrl(QStringLiteral("com.quorvane.Tarnwick://settings/open"))));
    EXPECT_FALSE(BoxOAuthCoordinator::handleRedirect(QUrl(QStringLiteral("relative/box"))));
    // A refused redirect is not logged with its query.
    EXPECT_FALSE(loggedText().contains(QStringLiteral("access_token=abc")));
}

TEST_F(BoxSignIn, ANewSignInEndsTheOneStillWaiting)
{
    Rig first;
    // This opener opens nothing, so the first sign-in never gets a redirect and stays waiting.
    first.provider->setBrowserOpener([](const QUrl&) { return true; });
    auto waiting = first.provider->signIn();
    // The event loop spins for up to 5000 ms until the coordinator reports the first sign-in
    // pending.
    ASSERT_TRUE(QTest::qWaitFor([] { return BoxOAuthCoordinator::hasPendingSignIn(); }, 5000));
    Rig second;
    // Starting the second sign-in ends the first; the second then completes normally.
    EXPECT_EQ(signIn(second), std::nullopt);
    // The task kept from the first sign-in ends with an Error.
    EXPECT_THROW(runTask(std::move(waiting)), Error);
    EXPECT_TRUE(runTask(second.provider->isSignedIn()));
}

TEST_F(BoxSignIn, WithoutAClientIdNothingStartsAndTheCachedFolderIsKept)
{
    // An empty client id is set as an override. Removing the override with nullopt happens only in
    // the fixture's destructor.
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::boxClientIDKey), QString());
    const std::shared_ptr<BoxAuthProvider> provider = signedInProvider();
    BoxAccessToken withFolder;
    withFolder.accessToken = *provider->currentAccessToken();
    withFolder.accountID = adaID();
    withFolder.folderID = QStringLiteral("123");
    // The provider now caches folder "123" from the applied token.
    runTask(provider->applyToken(withFolder));
    // Without a client id, signIn throws before anything is set pending, and the cached folder id
    // stays as it was.
    EXPECT_THROW(runTask(provider->signIn()), Error);
    EXPECT_EQ(provider->folderID(), QStringLiteral("123"));
    EXPECT_FALSE(BoxOAuthCoordinator::hasPendingSignIn());
}

} // namespace
} // namespace tarnwick::test
