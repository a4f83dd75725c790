// A connect attempt given up (Cancel, the deadline) while the provider's real sign-in is between two steps against
// the fake cloud: before its browser opens, while its token request is held back, while the keyring holds its save.
// The attempt ends then and there, and the sign-in, once what held it is let go, keeps nothing.

#include "settings_test_support.h"

#include "app/encryption/keychain_service.h"
#include "app/engine/interfaces/token_preparing_auth_provider.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/providers/box/box_oauth_coordinator.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_oauth_coordinator.h"
#include "app/providers/google_drive/google_auth_provider.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_sign_in_client.h"
#include "app/providers/google_drive/google_token_store.h"
#include "app/services/app_properties.h"
#include "app/services/backup_constants.h"
#include "app/services/keychain/keyring_writes_under_way.h"
#include "app/settings/account_connect_attempt.h"
#include "core/platform/provider_network.h"
#include "core/platform/shared_defaults.h"
#include "tests/app/providers/google_drive/google_drive_test_support.h"
#include "tests/support/curl_page.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/prompt_answered_at_the_end.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarnwick::test {
namespace {

using Provider = StorageProviderIdentifier;
using Kind = AccountConnectAttempt::Outcome::Kind;

const QString dropboxKey = QStringLiteral("tarnwick-test-app");
const QString boxClient = QStringLiteral("tarnwick-box-test-client");
constexpr int waitMs = 15000;

// Plays the user's browser: follows the provider's redirects to the sign-in's loopback address, or hands the app
// redirect of Box's backend to the coordinator.
class RedirectFollower final : public SignInBrowser {
public:
    bool canPresent() const override { return true; }
    bool open(const QUrl& url) override
    {
        opened.append(url);
        if (const std::function<void()> once = std::exchange(atNextOpen, nullptr))
            once();
        if (answers) {
            auto following = follow(url);
            Q_UNUSED(following);
        }
        return true;
    }

    // Runs when the next page opens, before it is followed.
    std::function<void()> atNextOpen;
    // False: the user stays on the provider's page.
    bool answers = true;
    QList<QUrl> opened;

private:
    static QCoro::Task<void> follow(QUrl url)
    {
        while (url.scheme() == u"https") {
            auto fetching = ProviderNetwork::send(ProviderNetwork::request(url));
            const HttpReply page = co_await std::move(fetching);
            url = QUrl::fromEncoded(page.header(QStringLiteral("Location")).value_or(QString()).toUtf8());
        }
        if (url.scheme() == u"http") {
            auto answering = CurlPage::fetch(url);
            co_await std::move(answering);
        } else {
            BoxOAuthCoordinator::handleRedirect(url);
        }
    }
};

// A deadline that passes when the test says so, or ends with its attempt.
class DeadlineSleeper final : public Sleeper {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override
    {
        auto waiting = sleepCancellable(duration, CancellationToken());
        co_await std::move(waiting);
    }
    QCoro::Task<void> sleepCancellable(std::chrono::milliseconds, CancellationToken cancellation) override
    {
        CancellationToken either;
        cancellation.onCancelled(&m_context, [either] { either.cancel(); });
        m_passed.onCancelled(&m_context, [either] { either.cancel(); });
        if (cancellation.isCancelled() || m_passed.isCancelled())
            either.cancel();
        TimerSleeper timer;
        auto waiting = timer.sleepCancellable(std::chrono::hours(24), either);
        co_await std::move(waiting);
    }
    void pass() { m_passed.cancel(); }

private:
    QObject m_context;
    CancellationToken m_passed;
};

// Where the sign-in is when it is given up.
enum class Span {
    beforeTheBrowser, // the keyring holds its first step
    tokenRequest, // the fake holds back the request that follows the browser's answer
    save, // the keyring holds the save of its tokens
};
enum class Trigger { cancel, deadline };

struct Case {
    const char* name;
    Provider provider;
    Span span;
    Trigger trigger;
    // The step that ends after the release, as its log line names it.
    const char* lateStep;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

// The items a sign-in of `provider` keeps: (service, account).
QList<QPair<QString, QString>> signInItems(Provider provider)
{
    const QString shared = KeychainService::defaultServiceName();
    QStringList accounts;
    switch (provider.value()) {
    case Provider::googleDrive:
        return { { GoogleTokenStore::serviceName(), QString::fromLatin1(GoogleTokenStore::account) } };
    case Provider::dropbox:
        accounts = { DropboxAuthProvider::tokenKeychainKey, DropboxAuthProvider::refreshTokenKeychainKey,
            DropboxAuthProvider::accountIdKeychainKey, DropboxAuthProvider::tokenCreatedAtKeychainKey,
            DropboxAuthProvider::tokenExpiresAtKeychainKey };
        break;
    default:
        for (const char* account : { BoxAuthProvider::tokenKeychainKey, BoxAuthProvider::refreshTokenKeychainKey,
                 BoxAuthProvider::accountIdKeychainKey, BoxAuthProvider::tokenExpiresAtKeychainKey,
                 BoxAuthProvider::sessionIdKeychainKey, BoxAuthProvider::folderIdKeychainKey })
            accounts.append(QString::fromLatin1(account));
    }
    QList<QPair<QString, QString>> items;
    for (const QString& account : accounts)
        items.append({ shared, account });
    return items;
}

// Real sign-ins of the three providers against the fake cloud, over the held keyring, with a deadline the test passes.
class SignInGiveUpRig : public SettingsRig {
protected:
    SignInGiveUpRig()
        : cloud(FakeCloudProcess::shared())
    {
        cloud.reset();
        cloud.createAccount(adaEmail, adaName);
        cloud.control("PUT", QStringLiteral("/oauth/box"), { { QStringLiteral("clientSecret"), QStringLiteral("s") } });
        AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::googleClientIDKey), testClientID);
        AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::dropboxAppKeyKey), dropboxKey);
        AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::boxClientIDKey), boxClient);
        // The Box sign-in keeps its items in the shared keyring.
        KeychainStore::setSharedForTesting(&heldKeyring);
        BackupConstants::sharedDefaults().apply(
            { { QStringLiteral("storage.primaryProvider"), QStringLiteral("dropbox") },
                { QStringLiteral("vault.activeVaultUID"), earlierVault },
                { QStringLiteral("vault.connectedVaultUIDs"), QStringList { earlierVault } } },
            {});
    }

    ~SignInGiveUpRig() override
    {
        heldKeyring.release();
        cloud.control("DELETE", QStringLiteral("/faults"));
        while (connector.hasRunningAttempts())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (const char* key :
            { AppProperties::googleClientIDKey, AppProperties::dropboxAppKeyKey, AppProperties::boxClientIDKey })
            AppProperties::setOverrideForTesting(QString::fromLatin1(key), std::nullopt);
    }

    std::shared_ptr<AuthProvider> makeProvider(Provider provider)
    {
        if (provider == Provider::googleDrive) {
            auto client = std::make_shared<GoogleSignInClient>(browser, &heldKeyring);
            return std::make_shared<GoogleAuthProvider>(std::make_shared<GoogleAuthService>(client));
        }
        if (provider == Provider::dropbox) {
            DropboxAuthProvider::Options options;
            options.browser = browser;
            options.keychain = &dropboxKeychain;
            options.restoreOnCreation = false;
            return std::make_shared<DropboxAuthProvider>(options);
        }
        auto box = std::make_shared<BoxAuthProvider>();
        box->setBrowserOpener([browser = browser](const QUrl& url) { return browser->open(url); });
        return box;
    }

    // Starts connecting `provider` through `auth`; its outcome lands in `outcome`.
    std::shared_ptr<AccountConnectAttempt> connect(
        Provider provider, std::shared_ptr<AuthProvider> auth, std::optional<AccountConnectAttempt::Outcome>& outcome)
    {
        SettingsServices connecting = services();
        connecting.authProvider = [auth](StorageProviderIdentifier) { return auth; };
        connecting.sleeper = [this]() -> Sleeper& { return deadline; };
        return connector.start({ connecting, provider, std::nullopt }, [&outcome](const auto& attempt) {
            QObject::connect(attempt.get(), &AccountConnectAttempt::ended, attempt.get(),
                [&outcome](const AccountConnectAttempt::Outcome& ended) { outcome = ended; });
        });
    }

    // A stall on the request the sign-in makes after the browser has answered.
    int stallTokenRequest(Provider provider)
    {
        const bool box = provider == Provider::box;
        const QString path = provider == Provider::googleDrive ? QStringLiteral("/token")
            : box                                              ? QStringLiteral("/2.0/users/me")
                                                               : QStringLiteral("/oauth2/token");
        return cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("stall") },
            { QStringLiteral("method"), box ? QStringLiteral("GET") : QStringLiteral("POST") },
            { QStringLiteral("path"), path }, { QStringLiteral("stallMs"), 120000 }, { QStringLiteral("count"), 1 } });
    }

    bool keepsAnyItem(Provider provider)
    {
        for (const auto& [service, account] : signInItems(provider)) {
            if (keyring.load(service, account))
                return true;
        }
        return false;
    }

    // Holds the keyring from the first browser page on: the save of the tokens is the first keyring call after it.
    void holdTheSave()
    {
        browser->atNextOpen = [this] { heldKeyring.hold(); };
    }

    static inline const QString earlierVault = QStringLiteral("dropbox_dbid:earlier");

    FakeCloudProcess& cloud;
    std::shared_ptr<RedirectFollower> browser = std::make_shared<RedirectFollower>();
    KeychainService dropboxKeychain { KeychainService::defaultServiceName(), &heldKeyring };
    DeadlineSleeper deadline;
};

class GivenUpSignIn : public SignInGiveUpRig, public ::testing::WithParamInterface<Case> { };

TEST_P(GivenUpSignIn, EndsTheAttemptAtOnceAndKeepsNothingOnceReleased)
{
    const Case& c = GetParam();
    int fault = 0;
    if (c.span == Span::beforeTheBrowser)
        heldKeyring.hold();
    else if (c.span == Span::tokenRequest)
        fault = stallTokenRequest(c.provider);
    else
        holdTheSave();
    const std::shared_ptr<AuthProvider> auth = makeProvider(c.provider);
    std::optional<AccountConnectAttempt::Outcome> outcome;
    bool timedOut = false;
    const std::shared_ptr<AccountConnectAttempt> attempt = connect(c.provider, auth, outcome);
    QObject::connect(attempt.get(), &AccountConnectAttempt::timedOut, attempt.get(), [&] { timedOut = true; });

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return c.span == Span::tokenRequest ? cloud.hitsOfFault(fault) == 1 : heldKeyring.waiting() == 1; },
        waitMs));
    const qsizetype opensBeforeGivingUp = browser->opened.size();
    if (c.trigger == Trigger::cancel)
        attempt->cancel();
    else
        deadline.pass();

    // Ended while the keyring or the fake still holds the step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, waitMs));
    EXPECT_EQ(outcome->kind, Kind::userCancelled);
    EXPECT_EQ(timedOut, c.trigger == Trigger::deadline);
    EXPECT_EQ(c.span == Span::tokenRequest ? cloud.hitsOfFault(fault) : heldKeyring.waiting(), 1);

    if (c.span == Span::tokenRequest)
        cloud.control("DELETE", QStringLiteral("/faults/") + QString::number(fault));
    else
        heldKeyring.release();
    const QString late = QString::fromUtf8(c.lateStep) + QStringLiteral(" ended after the sign-in was given up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return loggedText().contains(late); }, waitMs)) << late.toStdString();

    EXPECT_FALSE(runTask(auth->isSignedIn()));
    EXPECT_FALSE(keepsAnyItem(c.provider));
    EXPECT_EQ(VaultManager::shared().activeVaultUID(), earlierVault);
    EXPECT_EQ(VaultManager::activeProvider(), Provider::dropbox);
    EXPECT_EQ(VaultManager::shared().connectedVaultUIDs(), QStringList { earlierVault });
    EXPECT_EQ(browser->opened.size(), opensBeforeGivingUp);
    EXPECT_EQ(c.span == Span::beforeTheBrowser, browser->opened.isEmpty());
    EXPECT_FALSE(BoxOAuthCoordinator::hasPendingSignIn());
    EXPECT_FALSE(DropboxOAuthCoordinator::hasPendingSignIn());
}

INSTANTIATE_TEST_SUITE_P(EachStep, GivenUpSignIn,
    ::testing::Values(Case { "BoxBeforeItsBrowser", Provider::box, Span::beforeTheBrowser, Trigger::cancel,
                          "[BoxAuthProvider] Forgetting the cached root folder" },
        Case { "BoxBeforeItsBrowserAtTheDeadline", Provider::box, Span::beforeTheBrowser, Trigger::deadline,
            "[BoxAuthProvider] Forgetting the cached root folder" },
        Case { "GoogleTokenRequest", Provider::googleDrive, Span::tokenRequest, Trigger::cancel,
            "[GoogleSignIn] The token request" },
        Case { "DropboxTokenRequest", Provider::dropbox, Span::tokenRequest, Trigger::cancel,
            "[DropboxOAuthCoordinator] The token request" },
        Case { "BoxAccountLookup", Provider::box, Span::tokenRequest, Trigger::cancel,
            "[BoxAuthProvider] The account lookup" },
        Case {
            "GoogleSave", Provider::googleDrive, Span::save, Trigger::cancel, "[GoogleSignIn] The save of the tokens" },
        Case { "GoogleSaveAtTheDeadline", Provider::googleDrive, Span::save, Trigger::deadline,
            "[GoogleSignIn] The save of the tokens" },
        Case { "DropboxSave", Provider::dropbox, Span::save, Trigger::cancel,
            "[DropboxOAuthCoordinator] The save of the tokens" },
        Case { "BoxSave", Provider::box, Span::save, Trigger::cancel, "[BoxAuthProvider] The save of the tokens" }),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// The keyring holds the write of a given-up sign-in's tokens (an unlock prompt the user answers after Cancel), over an
// earlier sign-in of the provider that the keyring kept, or none. Once the write has ended, the keyring holds what it
// held before, whatever asks it next and even when nothing runs the event loop any more.
struct LateWriteCase {
    const char* name;
    Provider provider;
    bool earlierSignIn;
};

std::ostream& operator<<(std::ostream& out, const LateWriteCase& c)
{
    return out << c.name;
}

class LateWrite : public SignInGiveUpRig, public ::testing::WithParamInterface<LateWriteCase> {
protected:
    using Items = std::map<QPair<QString, QString>, std::optional<QByteArray>>;

    // The sign-in's items. Not Box's cached root folder: every Box sign-in forgets it before its browser opens, and
    // the next backup looks it up again.
    Items itemsNow()
    {
        Items items;
        for (const auto& item : signInItems(GetParam().provider)) {
            if (item.second != QLatin1String(BoxAuthProvider::folderIdKeychainKey))
                items[item] = keyring.load(item.first, item.second);
        }
        return items;
    }
    static std::string describe(const Items& items)
    {
        std::string text;
        for (const auto& [item, value] : items)
            text += item.second.toStdString() + '=' + (value ? value->toStdString() : "(none)") + '\n';
        return text;
    }

    // Connects through a provider of its own: the sign-in the keyring keeps, which the next provider, started over a
    // locked keyring, could not restore.
    void signInEarlier()
    {
        std::optional<AccountConnectAttempt::Outcome> outcome;
        connect(GetParam().provider, makeProvider(GetParam().provider), outcome);
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, waitMs));
        ASSERT_EQ(outcome->kind, Kind::connected);
    }

    // Connects a provider of its own and cancels while the keyring holds the first write of its tokens.
    std::shared_ptr<AuthProvider> cancelDuringTheWrite()
    {
        browser->atNextOpen = [this] { heldKeyring.holdSaves(); };
        std::shared_ptr<AuthProvider> auth = makeProvider(GetParam().provider);
        std::optional<AccountConnectAttempt::Outcome> outcome;
        const std::shared_ptr<AccountConnectAttempt> attempt = connect(GetParam().provider, auth, outcome);
        EXPECT_TRUE(QTest::qWaitFor([&] { return heldKeyring.waiting() == 1; }, waitMs));
        attempt->cancel();
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, waitMs));
        EXPECT_EQ(outcome ? outcome->kind : Kind::connected, Kind::userCancelled);
        return auth;
    }

    // Starts the restore that the Backup tab (Google) or a backup (Dropbox, Box) starts; answers whether it ended.
    static std::function<bool()> startRestore(const std::shared_ptr<AuthProvider>& auth)
    {
        if (const auto google = std::dynamic_pointer_cast<GoogleAuthProvider>(auth)) {
            google->authService()->restorePreviousSignIn();
            return [service = google->authService()] { return !service->isRestoring(); };
        }
        auto ended = std::make_shared<bool>(false);
        auto restoring = endWhatever(dynamic_cast<TokenPreparingAuthProvider&>(*auth).refreshTokenIfNeeded(), ended);
        Q_UNUSED(restoring);
        return [ended] { return *ended; };
    }

    static QCoro::Task<void> endWhatever(QCoro::Task<void> task, std::shared_ptr<bool> ended)
    {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        *ended = true;
    }

    struct VaultState {
        QString active;
        QStringList connected;
        Provider provider;
        bool operator==(const VaultState&) const = default;
        friend void PrintTo(const VaultState& state, std::ostream* out)
        {
            *out << state.active.toStdString() << " of " << state.connected.join(u',').toStdString();
        }
    };
    static VaultState vaultState()
    {
        return { VaultManager::shared().activeVaultUID(), VaultManager::shared().connectedVaultUIDs(),
            VaultManager::activeProvider() };
    }
};

TEST_P(LateWrite, LeavesTheKeyringAsBeforeForAReadWaitingBehindIt)
{
    if (GetParam().earlierSignIn)
        signInEarlier();
    const Items before = itemsNow();
    const VaultState vaults = vaultState();
    const std::shared_ptr<AuthProvider> auth = cancelDuringTheWrite();

    const std::function<bool()> restored = startRestore(auth);
    heldKeyring.release();
    ASSERT_TRUE(QTest::qWaitFor(restored, waitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return loggedText().contains(QStringLiteral("The save of the tokens ended after the sign-in was given up"));
        },
        waitMs))
        << loggedText().toStdString();

    EXPECT_EQ(runTask(auth->isSignedIn()), GetParam().earlierSignIn);
    EXPECT_EQ(describe(itemsNow()), describe(before));
    EXPECT_EQ(vaultState(), vaults);
    // The earlier sign-in is whole: a provider started now brings it back.
    const std::shared_ptr<AuthProvider> next = makeProvider(GetParam().provider);
    ASSERT_TRUE(QTest::qWaitFor(startRestore(next), waitMs));
    EXPECT_EQ(runTask(next->isSignedIn()), GetParam().earlierSignIn);
    EXPECT_EQ(describe(itemsNow()), describe(before));
}

TEST_P(LateWrite, LeavesTheKeyringAsBeforeWhenTheProgramQuitsFirst)
{
    if (GetParam().earlierSignIn)
        signInEarlier();
    const Items before = itemsNow();
    const std::shared_ptr<AuthProvider> auth = cancelDuringTheWrite();
    const size_t savesBefore = heldKeyring.saved().size();

    // Qt waits for its global pool at the end of the program, for as long as it takes: no keyring call may be there.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(waitMs));
    EXPECT_EQ(heldKeyring.waiting(), 1);
    // The event loop is over; the user answers the prompt while the end of the program waits for the keyring.
    {
        const PromptAnsweredAtTheEnd prompt(heldKeyring);
        auth->saveUnsavedTokensBeforeQuit();
        KeyringWritesUnderWay::shared().waitBeforeQuit();
    }

    const std::vector<HeldKeychainStore::Saved> saved = heldKeyring.saved();
    EXPECT_TRUE(std::any_of(saved.begin() + static_cast<std::ptrdiff_t>(savesBefore), saved.end(),
        [&](const HeldKeychainStore::Saved& write) {
            const auto item = before.find({ write.service, write.account });
            return item != before.end() && item->second != write.value;
        }))
        << "the given-up sign-in's write was never answered";
    EXPECT_EQ(describe(itemsNow()), describe(before));
    EXPECT_FALSE(loggedText().contains(QStringLiteral("The keyring did not answer within")));
}

INSTANTIATE_TEST_SUITE_P(EachProvider, LateWrite,
    ::testing::Values(LateWriteCase { "GoogleDrive", Provider::googleDrive, false },
        LateWriteCase { "GoogleDriveOverAnEarlierSignIn", Provider::googleDrive, true },
        LateWriteCase { "Dropbox", Provider::dropbox, false },
        LateWriteCase { "DropboxOverAnEarlierSignIn", Provider::dropbox, true },
        LateWriteCase { "Box", Provider::box, false }, LateWriteCase { "BoxOverAnEarlierSignIn", Provider::box, true }),
    [](const ::testing::TestParamInfo<LateWriteCase>& row) { return std::string(row.param.name); });

// The user cancels while the keyring holds the save and connects the same provider again at once: whichever of the two
// saves the keyring answers first, the second sign-in keeps its own tokens.
struct ProviderCase {
    const char* name;
    Provider provider;
};

std::ostream& operator<<(std::ostream& out, const ProviderCase& c)
{
    return out << c.name;
}

class NewerSignIn : public SignInGiveUpRig, public ::testing::WithParamInterface<ProviderCase> { };

TEST_P(NewerSignIn, KeepsItsOwnTokensWhateverTheSaveOfTheOneGivenUpBeforeItDoes)
{
    const Provider provider = GetParam().provider;
    holdTheSave();
    const std::shared_ptr<AuthProvider> auth = makeProvider(provider);
    std::optional<AccountConnectAttempt::Outcome> first;
    const std::shared_ptr<AccountConnectAttempt> given = connect(provider, auth, first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldKeyring.waiting() == 1; }, waitMs));
    given->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, waitMs));
    EXPECT_EQ(first->kind, Kind::userCancelled);

    std::optional<AccountConnectAttempt::Outcome> second;
    connect(provider, auth, second);
    // Dropbox's second save waits behind the first one on its keyring thread, so the first one ends first.
    if (provider == Provider::dropbox) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return browser->opened.size() == 2 && !DropboxOAuthCoordinator::hasPendingSignIn(); }, waitMs));
    }
    heldKeyring.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, waitMs));
    EXPECT_EQ(second->kind, Kind::connected);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return loggedText().contains(QStringLiteral("The save of the tokens ended after the sign-in was given up"));
        },
        waitMs));

    EXPECT_TRUE(runTask(auth->isSignedIn()));
    const std::optional<QString> token = runTask(auth->accessToken());
    ASSERT_TRUE(token.has_value());
    const auto [service, account] = signInItems(provider).first();
    const std::optional<QByteArray> kept = keyring.load(service, account);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->contains(token->toUtf8()));
    EXPECT_EQ(VaultManager::activeProvider(), provider);
    EXPECT_EQ(VaultManager::shared().activeVaultUID(), runTask(auth->vaultUID()));
}

INSTANTIATE_TEST_SUITE_P(EachProvider, NewerSignIn,
    ::testing::Values(ProviderCase { "GoogleDrive", Provider::googleDrive },
        ProviderCase { "Dropbox", Provider::dropbox }, ProviderCase { "Box", Provider::box }),
    [](const ::testing::TestParamInfo<ProviderCase>& row) { return std::string(row.param.name); });

// Box reads the account's name after the save of its tokens: a give-up then comes too late. The sign-in has
// happened, and the attempt ends connected, settled, rather than cancelled over it.
using KeptSignIn = SignInGiveUpRig;

TEST_F(KeptSignIn, AGiveUpAfterTheTokensAreSavedEndsTheAttemptConnected)
{
    holdTheSave();
    const std::shared_ptr<AuthProvider> auth = makeProvider(Provider::box);
    std::optional<AccountConnectAttempt::Outcome> outcome;
    const std::shared_ptr<AccountConnectAttempt> attempt = connect(Provider::box, auth, outcome);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldKeyring.waiting() == 1; }, waitMs));
    const int fault = cloud.addFault(
        { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("/2.0/users/me") }, { QStringLiteral("stallMs"), 120000 },
            { QStringLiteral("count"), 1 } });
    heldKeyring.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cloud.hitsOfFault(fault) == 1; }, waitMs));

    attempt->cancel();
    cloud.control("DELETE", QStringLiteral("/faults/") + QString::number(fault));
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, waitMs));
    EXPECT_EQ(outcome->kind, Kind::connected);
    EXPECT_TRUE(outcome->settlement.has_value());
    EXPECT_TRUE(runTask(auth->isSignedIn()));
    EXPECT_TRUE(keepsAnyItem(Provider::box));
    EXPECT_EQ(VaultManager::activeProvider(), Provider::box);
    EXPECT_EQ(VaultManager::shared().activeVaultUID(), runTask(auth->vaultUID()));
}

// The user cancels while Box's account lookup runs and starts again; the new sign-in waits in the browser when the
// lookup answers. That answer belongs to the sign-in given up: it completes nothing.
using BoxLookupGivenUp = SignInGiveUpRig;

TEST_F(BoxLookupGivenUp, ItsLateAnswerCompletesNoNewerSignInWaitingInTheBrowser)
{
    const int fault = stallTokenRequest(Provider::box);
    const std::shared_ptr<AuthProvider> auth = makeProvider(Provider::box);
    std::optional<AccountConnectAttempt::Outcome> first;
    const std::shared_ptr<AccountConnectAttempt> given = connect(Provider::box, auth, first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cloud.hitsOfFault(fault) == 1; }, waitMs));
    given->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, waitMs));

    browser->answers = false;
    std::optional<AccountConnectAttempt::Outcome> second;
    const std::shared_ptr<AccountConnectAttempt> waiting = connect(Provider::box, auth, second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return BoxOAuthCoordinator::hasPendingSignIn(); }, waitMs));
    cloud.control("DELETE", QStringLiteral("/faults/") + QString::number(fault));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return loggedText().contains(
                QStringLiteral("[BoxAuthProvider] The account lookup ended after the sign-in was given up"));
        },
        waitMs));
    EXPECT_FALSE(second.has_value());
    EXPECT_TRUE(BoxOAuthCoordinator::hasPendingSignIn());
    EXPECT_FALSE(runTask(auth->isSignedIn()));
    EXPECT_FALSE(keepsAnyItem(Provider::box));

    waiting->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, waitMs));
    EXPECT_EQ(second->kind, Kind::userCancelled);
}

} // namespace
} // namespace tarnwick::test
