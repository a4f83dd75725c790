// Connecting an account from the real window's Settings, as a new user does: the window is driven through its
// accessibility tree, and a stand-in browser (tests/app/stand_in_browser/xdg-open) signs in against the fake cloud.
// The program must outlive the attempt, whether the sign-in succeeds or the user leaves Settings while the browser is
// open, and a sign-in that succeeded must leave the account settled: its vault connected and active, its provider
// primary, and the encryption flag its own. The browser is the user's time: the window waits for its answer, a
// decline there ends the attempt as cancelled, and once the window gave the sign-in up its late answer signs nobody
// in.

#include "core/platform/shared_defaults.h"
#include "tests/support/accessible_window_driver.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace tarnwick;

namespace {

// How the browser's visit ends when the sign-in succeeds: on the program's own page, or for Box, whose answer comes
// back through a link of the program's scheme, with that link handed over.
QString successfulBrowserEnding(const QString& provider)
{
    if (provider == u"box")
        return QStringLiteral("handed over: com.quorvane.tarnwick://");
    return QStringLiteral("Tarnwick received the answer from ")
        + (provider == u"dropbox" ? QStringLiteral("Dropbox") : QStringLiteral("Google"));
}

// The provider's name in the fake cloud's OAuth controls.
QString oauthName(const QString& provider)
{
    return provider == u"google_drive" ? QStringLiteral("google") : provider;
}

// Whether the stand-in browser's last note ends its visit, however it ended.
bool visitEnded(const QString& ending)
{
    return ending.startsWith(QLatin1String("page: ")) || ending.startsWith(QLatin1String("handed over: "))
        || ending.startsWith(QLatin1String("failed: "));
}

// Whether the test's keyring holds a sign-in of the program's.
bool keepsASignIn()
{
    QProcess search;
    search.start(QStringLiteral("secret-tool"),
        { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("xdg:schema"),
            QStringLiteral("com.quorvane.Tarnwick.Keychain") });
    search.waitForFinished(10000);
    return search.readAllStandardOutput().contains("secret = ");
}

const QString email = QStringLiteral("ada@example.com");
const QString boxClientID = QStringLiteral("tarnwick-e2e-box");

// What the next start finds of the account in the preferences.
struct StoredAccount {
    QString primaryProvider;
    QString activeVault;
    QStringList connectedVaults;
    bool encrypted = false;
};

class SettingsConnectProgramTest : public test::TempEnvironmentTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TARNWICK_TEST_KEYRING") || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs a private keyring and a display (ctest runs this as app.SettingsConnect)";
        // The keyring is the test program's: each test starts with no sign-in kept.
        QProcess::execute(QStringLiteral("secret-tool"),
            { QStringLiteral("clear"), QStringLiteral("xdg:schema"),
                QStringLiteral("com.quorvane.Tarnwick.Keychain") });
        busAddress = test::AccessibleWindowDriver::startBus();
        ASSERT_FALSE(busAddress.isEmpty()) << "no accessibility bus on the session";
        runtime = env.path(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        cloud = std::make_unique<test::FakeCloudProcess>();
        cloud->createAccount(email, QStringLiteral("Ada Lovelace"));
        // Box's sign-in goes through the application maker's backend, which holds the client's secret.
        cloud->control("PUT", QStringLiteral("/oauth/box"),
            { { QStringLiteral("clientId"), boxClientID }, { QStringLiteral("clientSecret"), QStringLiteral("e2e") } });
        // The provider the settings offer to connect, as a user who picked it before would find it.
        SharedDefaults(preferencesFile())
            .setValue(QStringLiteral("storage.primaryProvider"), QString::fromLatin1(GetParam()));
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    QString preferencesFile() const { return env.container() + QStringLiteral("/preferences.json"); }

    StoredAccount storedAccount() const
    {
        const SharedDefaults stored(preferencesFile());
        return { stored.stringValue(QStringLiteral("storage.primaryProvider")),
            stored.stringValue(QStringLiteral("vault.activeVaultUID")),
            stored.stringList(QStringLiteral("vault.connectedVaultUIDs")),
            stored.boolValue(QStringLiteral("isEncryptionEnabled")) };
    }

    // The connected vaults of accounts, without the one a first start on Google Drive makes before any sign-in.
    QStringList accountVaults() const
    {
        QStringList vaults = storedAccount().connectedVaults;
        vaults.removeAll(QStringLiteral("google_drive_legacy"));
        return vaults;
    }

    // The account of `provider` is the active one, with its own vault connected, and not encrypted (it has no key).
    void expectSettledOn(const QString& provider)
    {
        SCOPED_TRACE("settled on " + provider.toStdString());
        const auto settled = [&] { return storedAccount().activeVault.startsWith(provider + u'_'); };
        EXPECT_TRUE(QTest::qWaitFor(settled, 20000)) << test::readFile(preferencesFile()).toStdString();
        const StoredAccount stored = storedAccount();
        EXPECT_EQ(stored.primaryProvider, provider);
        EXPECT_TRUE(stored.activeVault.startsWith(provider + u'_')) << stored.activeVault.toStdString();
        EXPECT_TRUE(stored.connectedVaults.contains(stored.activeVault))
            << stored.connectedVaults.join(u',').toStdString();
        EXPECT_FALSE(stored.encrypted);
    }

    // The test's provider is connected, and the browser got the page (or handed the link over) that says so.
    void expectConnectedThroughTheBrowser()
    {
        expectSettledOn(QString::fromLatin1(GetParam()));
        const QString ending = successfulBrowserEnding(QString::fromLatin1(GetParam()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return browserEnding().contains(ending); }, 10000))
            << test::readFile(browserLog()).toStdString();
    }

    // Settings shows the connected account, once it is connected.
    bool showsAccount()
    {
        return window->click(QStringLiteral("Settings")) && window->shows(QStringLiteral("Disconnect Provider"));
    }

    // With `browserWaits`, the browser stays on the sign-in page until releaseBrowser().
    void startProgram(bool browserSignsIn, bool browserWaits = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("TARNWICK_UNIT_TESTS"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TARNWICK_ENDPOINTS"), cloud->endpointsFile());
        environment.insert(QStringLiteral("TARNWICK_PROPERTY_GIDClientID"), QStringLiteral("tarnwick-e2e.apps.test"));
        environment.insert(QStringLiteral("TARNWICK_PROPERTY_DropboxAppKey"), QStringLiteral("tarnwick-e2e-dropbox"));
        environment.insert(QStringLiteral("TARNWICK_PROPERTY_BoxClientID"), boxClientID);
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PATH"),
            QStringLiteral(TARNWICK_SOURCE_DIR "/tests/app/stand_in_browser:") + environment.value("PATH"));
        environment.insert(QStringLiteral("TARNWICK_TEST_URL_HANDLER"), QStringLiteral(TARNWICK_BINARY));
        environment.insert(QStringLiteral("TARNWICK_TEST_BROWSER_LOG"), browserLog());
        environment.insert(QStringLiteral("TARNWICK_TEST_BROWSER_IDLE"), browserSignsIn ? "0" : "1");
        if (browserWaits)
            environment.insert(QStringLiteral("TARNWICK_TEST_BROWSER_HOLD"), browserRelease());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.start(QStringLiteral(TARNWICK_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        window = std::make_unique<test::AccessibleWindowDriver>(busAddress, app.processId());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isReachable(); }, 30000)) << "not on the accessibility bus";
    }

    // Opens Settings and clicks Connect, once the window offers it.
    void clickConnect()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->click(QStringLiteral("Settings")); }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->click(QStringLiteral("Connect")); }, 30000))
            << log().toStdString();
    }

    QString browserLog() const { return env.path(QStringLiteral("browser.log")); }
    QString browserRelease() const { return env.path(QStringLiteral("browser.release")); }
    void releaseBrowser() const
    {
        QFile release(browserRelease());
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    }
    // Clicks Connect and waits until the browser is on the provider's page.
    void connectUntilTheBrowserIsOpen()
    {
        clickConnect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(browserLog()); }, 30000)) << log().toStdString();
    }
    // How the stand-in browser's visit ended: its last note.
    QString browserEnding() const
    {
        const QStringList notes = QString::fromUtf8(test::readFile(browserLog())).split(u'\n', Qt::SkipEmptyParts);
        return notes.isEmpty() ? QString() : notes.last();
    }
    QString log() const
    {
        return QString::fromUtf8(test::readFile(env.container() + QStringLiteral("/Logs/Tarnwick.log")));
    }
    bool waitForLog(const QString& text, int timeoutMs = 60000) const
    {
        return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
    }
    // Gives a crash that is on its way the time to happen.
    bool stillRunningAfterAWhile()
    {
        QTest::qWait(3000);
        return app.state() == QProcess::Running;
    }

    QString busAddress;
    QString runtime;
    std::unique_ptr<test::FakeCloudProcess> cloud;
    QProcess app;
    std::unique_ptr<test::AccessibleWindowDriver> window;
};

TEST_P(SettingsConnectProgramTest, ConnectingFromSettingsKeepsTheProgramUpAndSettlesTheAccount)
{
    startProgram(true);
    clickConnect();
    // Once connected the window turns to Backup, which ends the settings screen; Settings then shows the account.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsAccount(); }, 60000)) << log().toStdString();
    EXPECT_TRUE(stillRunningAfterAWhile()) << log().toStdString();
    EXPECT_TRUE(showsAccount());
    EXPECT_FALSE(log().contains(QStringLiteral("timed out")));
    expectConnectedThroughTheBrowser();
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
}

// Any local process can find the sign-in listener's port: what it sends there first leaves the sign-in to the
// browser's own redirect.
TEST_P(SettingsConnectProgramTest, RequestsOfAnotherLocalProcessToTheListenerLeaveTheSignInToTheBrowser)
{
    if (QString::fromLatin1(GetParam()) == u"box")
        GTEST_SKIP() << "Box's answer comes back through a link of the program's scheme, not to a listener";
    env.set("TARNWICK_TEST_BROWSER_STRAY", "1");
    startProgram(true);
    clickConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsAccount(); }, 60000)) << log().toStdString();
    expectConnectedThroughTheBrowser();
    EXPECT_EQ(QString::fromUtf8(test::readFile(browserLog())).count(QStringLiteral("stray: 400\n")), 2)
        << test::readFile(browserLog()).toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("[LoopbackRedirectReceiver] Ignored an answer")));
    EXPECT_FALSE(log().contains(QStringLiteral("connectProvider error"))) << log().toStdString();
}

TEST_P(SettingsConnectProgramTest, LeavingSettingsWhileTheBrowserIsOpenKeepsTheProgramUp)
{
    startProgram(false);
    clickConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(browserLog()); }, 30000));
    ASSERT_TRUE(window->click(QStringLiteral("Backup")));
    EXPECT_TRUE(stillRunningAfterAWhile()) << log().toStdString();
    // A new visit to Settings starts over, with nothing connecting.
    ASSERT_TRUE(window->click(QStringLiteral("Settings")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->shows(QStringLiteral("Connect")); }, 20000));
    EXPECT_FALSE(window->shows(QStringLiteral("Cancel")));
}

TEST_P(SettingsConnectProgramTest, ADeclineOnTheProvidersPageEndsTheAttemptAsCancelledAtOnce)
{
    cloud->control("PUT", QStringLiteral("/oauth/") + oauthName(QString::fromLatin1(GetParam())),
        { { QStringLiteral("deny"), true } });
    startProgram(true);
    clickConnect();
    // However the attempt ends, it ends with one of these; a decline must not wait for a poll or the deadline.
    const auto ended = [&] {
        const QString logged = log();
        return logged.contains(QStringLiteral("User cancelled sign-in for"))
            || logged.contains(QStringLiteral("connectProvider error")) || logged.contains(QStringLiteral("timed out"));
    };
    ASSERT_TRUE(QTest::qWaitFor(ended, 60000)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("User cancelled sign-in for"))) << log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->shows(QStringLiteral("Connection cancelled.")); }, 10000));
    EXPECT_FALSE(window->shows(QStringLiteral("Cancel")));
    EXPECT_FALSE(log().contains(QStringLiteral("Successfully connected to")));
    EXPECT_TRUE(accountVaults().isEmpty()) << accountVaults().join(u',').toStdString();
    EXPECT_FALSE(keepsASignIn());
}

TEST_P(SettingsConnectProgramTest, AfterCancelTheBrowsersLateAnswerSignsNobodyIn)
{
    startProgram(true, true);
    connectUntilTheBrowserIsOpen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->click(QStringLiteral("Cancel")); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->shows(QStringLiteral("Cancel")); }, 20000));
    releaseBrowser();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visitEnded(browserEnding()); }, 30000))
        << test::readFile(browserLog()).toStdString();
    // Box's answer comes back as a link of the program's own scheme; the others' listener tells the browser.
    if (QString::fromLatin1(GetParam()) != u"box") {
        EXPECT_TRUE(browserEnding().contains(QStringLiteral("was given up in Tarnwick")))
            << browserEnding().toStdString();
    }
    EXPECT_TRUE(stillRunningAfterAWhile()) << log().toStdString();
    EXPECT_FALSE(keepsASignIn()) << log().toStdString();
    EXPECT_FALSE(window->shows(QStringLiteral("Disconnect Provider")));
    EXPECT_FALSE(log().contains(QStringLiteral("Successfully connected to")));
    EXPECT_TRUE(accountVaults().isEmpty()) << accountVaults().join(u',').toStdString();
}

// Once the browser has answered, the sign-in still asks the provider for its tokens (Box: for its account). Cancel in
// that span ends the attempt at once, and what the provider answers afterwards keeps nothing.
TEST_P(SettingsConnectProgramTest, ACancelWhileTheProviderAnswersTheSignInEndsAtOnceAndSignsNobodyIn)
{
    const QString provider = QString::fromLatin1(GetParam());
    const bool box = provider == u"box";
    const QString path = provider == u"google_drive" ? QStringLiteral("/token")
        : box                                        ? QStringLiteral("/2.0/users/me")
                                                     : QStringLiteral("/oauth2/token");
    const int stalled = cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") },
        { QStringLiteral("method"), box ? QStringLiteral("GET") : QStringLiteral("POST") },
        { QStringLiteral("path"), path }, { QStringLiteral("stallMs"), 120000 }, { QStringLiteral("count"), 1 } });
    startProgram(true);
    clickConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cloud->hitsOfFault(stalled) == 1; }, 60000)) << log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->click(QStringLiteral("Cancel")); }, 20000));
    // Ended by the Cancel, while the provider still holds its answer back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->shows(QStringLiteral("Connection cancelled.")); }, 20000))
        << log().toStdString();
    EXPECT_FALSE(window->shows(QStringLiteral("Cancel")));
    cloud->control("DELETE", QStringLiteral("/faults/") + QString::number(stalled));
    EXPECT_TRUE(stillRunningAfterAWhile()) << log().toStdString();
    EXPECT_FALSE(keepsASignIn()) << log().toStdString();
    EXPECT_FALSE(window->shows(QStringLiteral("Disconnect Provider")));
    EXPECT_FALSE(log().contains(QStringLiteral("Successfully connected to"))) << log().toStdString();
    EXPECT_TRUE(accountVaults().isEmpty()) << accountVaults().join(u',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(SettingsConnectProgram, SettingsConnectProgramTest,
    ::testing::Values("google_drive", "dropbox", "box"),
    [](const ::testing::TestParamInfo<const char*>& provider) { return std::string(provider.param); });

// The user's long visit to the provider's page; ctest runs each provider on its own, side by side.
using SettingsLongSignInProgramTest = SettingsConnectProgramTest;

TEST_P(SettingsLongSignInProgramTest, ASignInThatTakesTheUserSeventyFiveSecondsCompletesWithoutAnErrorOnTheWay)
{
    startProgram(true, true);
    connectUntilTheBrowserIsOpen();
    // A password, a second factor and a slow page: longer than any poll or time-out of a minute.
    QTest::qWait(75000);
    releaseBrowser();
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsAccount(); }, 60000)) << log().toStdString();
    expectConnectedThroughTheBrowser();
    const QString logged = log();
    EXPECT_FALSE(logged.contains(QStringLiteral("connectProvider error"))) << logged.toStdString();
    EXPECT_FALSE(logged.contains(QStringLiteral("timed out"))) << logged.toStdString();
}

INSTANTIATE_TEST_SUITE_P(SettingsLongSignInProgram, SettingsLongSignInProgramTest,
    ::testing::Values("google_drive", "dropbox", "box"),
    [](const ::testing::TestParamInfo<const char*>& provider) { return std::string(provider.param); });

} // namespace
