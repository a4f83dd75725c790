// Connecting and disconnecting the account from the settings model, with a sign-in under the test's control: the
// time-out, cancellation, the error texts, a sign-in that returns signed out, and late results of abandoned attempts.

#include "settings_test_support.h"

#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/services/backup_constants.h"
#include "app/settings/encryption_view_model.h"
#include "app/settings/settings_view_model.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Settings tests over SettingsRig, whose registered sign-ins the test scripts per provider. They
// can hold, fail, report signed out or keep tokens before a give-up.
class SettingsConnectionTest : public SettingsRig {
protected:
    SharedDefaults& defaults() { return BackupConstants::sharedDefaults(); }

    std::unique_ptr<SettingsViewModel> makeModel()
    {
        // The second argument is a callback that does nothing here. The encryption model is
        // refreshed so the settings model starts from the stored encryption state.
        auto model = std::make_unique<SettingsViewModel>(services(), [] {});
        runTask(model->encryptionModel()->refreshState());
        return model;
    }

    // Lets queued work run until nothing is left of `model`'s attempt.
    static void settle(SettingsViewModel& model)
    {
        // Pumps the event loop, waiting up to 10 ms per pass, until this model reports no connect
        // task running. Tests that only need isConnecting to drop loop on that instead.
        while (model.hasRunningConnectTasks())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    static Error failure(int code, const char* text)
    {
        // Every sign-in error uses the domain "TestSignIn"; the cases below show code 3072 read as
        // a cancellation and other codes as failures.
        return Error(QStringLiteral("TestSignIn"), code, QString::fromUtf8(text));
    }
};

TEST_F(SettingsConnectionTest, ASuccessfulSignInMakesTheProviderPrimaryWithItsVaultActiveAndSaves)
{
    auto dropbox = signIn(StorageProviderIdentifier::dropbox);
    dropbox->vault = QStringLiteral("dropbox_ada");
    // What each announcement of the change finds stored: the rest of the application reads it then.
    QStringList activeAtEachAnnouncement;
    // Posts are intercepted so the test can record, at each storageProviderDidChange, which
    // provider VaultManager already reports. A single "dropbox" entry shows the provider was
    // stored before the one announcement.
    SettingsServices observed = services();
    observed.post = [this, &activeAtEachAnnouncement](const QString& name) {
        if (name == u"storageProviderDidChange")
            activeAtEachAnnouncement.append(VaultManager::activeProvider().rawValue());
    };
    auto model = std::make_unique<SettingsViewModel>(observed, [] {});
    runTask(model->encryptionModel()->refreshState());
    model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
    model->connectProvider();
    settle(*model);
    EXPECT_FALSE(model->isConnecting());
    EXPECT_FALSE(model->connectErrorMessage().has_value());
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::dropbox);
    EXPECT_EQ(defaults().stringValue(QStringLiteral("storage.primaryProvider")), u"dropbox");
    EXPECT_EQ(VaultManager::shared().connectedVaultUIDs(), QStringList({ "dropbox_ada" }));
    EXPECT_EQ(defaults().stringValue(QStringLiteral("vault.activeVaultUID")), u"dropbox_ada");
    // The rig's message sink shows the save confirmation.
    EXPECT_EQ(messages.message(), u"Settings saved");
    EXPECT_EQ(activeAtEachAnnouncement, QStringList { QStringLiteral("dropbox") });
}

TEST_F(SettingsConnectionTest, EveryFailedAttemptEndsWithItsMessageAndChangesNoProviderOrVault)
{
    // One failed attempt: whether a sign-in is registered for Box, the error it returns, whether
    // it reports signed out though it returned no error, and the message expected.
    struct Case {
        const char* name;
        bool registered;
        std::optional<Error> failure;
        bool reportSignedOut;
        const char* message;
    };
    // Four outcomes, four texts. With no sign-in registered the attempt cannot start. Code 3072
    // reads as cancelled. Code 7 shows its own text after "Sign-in failed:". Signed out without an
    // error asks the user to try again.
    const std::vector<Case> cases {
        { "no sign-in registered", false, std::nullopt, false, "Couldn’t start sign-in for Box." },
        { "cancelled", true, failure(3072, "The operation was cancelled."), false, "Connection cancelled." },
        { "other error", true, failure(7, "The browser could not be opened."), false,
            "Sign-in failed: The browser could not be opened." },
        { "signed out afterwards", true, std::nullopt, true, "Sign-in did not complete. Please try again." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sign-ins are cleared every round, so the first case really has none registered and
        // earlier Box scripts do not leak into later cases.
        signIns.clear();
        if (c.registered) {
            auto box = signIn(StorageProviderIdentifier::box);
            box->failure = c.failure;
            box->reportSignedOut = c.reportSignedOut;
            box->vault = QStringLiteral("box_ada");
        }
        auto model = makeModel();
        model->setSelectedProviderForConnection(StorageProviderIdentifier::box);
        model->connectProvider();
        settle(*model);
        EXPECT_FALSE(model->isConnecting());
        EXPECT_EQ(model->connectErrorMessage(), QString::fromUtf8(c.message));
        // Google Drive remains the provider in every case, as it was before the attempt.
        EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::googleDrive);
        EXPECT_EQ(defaults().stringValue(QStringLiteral("storage.primaryProvider")), u"google_drive");
        EXPECT_TRUE(VaultManager::shared().connectedVaultUIDs().isEmpty());
    }
}

TEST_F(SettingsConnectionTest, ASignInThatNeverReturnsIsGivenUpAfterTenMinutesAndItsLateSuccessIsNotRecorded)
{
    // The quick sleeper returns at once and records each requested duration, so the ten-minute
    // deadline passes without waiting.
    useQuickSleeper = true;
    auto dropbox = signIn(StorageProviderIdentifier::dropbox);
    // A held sign-in stays pending until release(), as a browser that was never completed would.
    dropbox->hold = true;
    dropbox->vault = QStringLiteral("dropbox_late");
    auto model = makeModel();
    model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
    model->connectProvider();
    // Waiting on isConnecting rather than settle: the time-out ends the attempt for the user while
    // the held sign-in task is still running.
    while (model->isConnecting())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(model->connectErrorMessage(), u"Connection timed out. Please try again.");
    ASSERT_FALSE(quickSleeper.sleeps.empty());
    EXPECT_EQ(quickSleeper.sleeps.front(), std::chrono::minutes(10));
    // The time-out cancels the provider's sign-in exactly once.
    EXPECT_EQ(dropbox->cancels, 1);

    // The browser flow completes afterwards: signed in at the provider, but nothing recorded here.
    dropbox->release();
    // Settling after the release lets the late success run to its end, so the checks below see
    // everything it did.
    settle(*model);
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::googleDrive);
    EXPECT_TRUE(VaultManager::shared().connectedVaultUIDs().isEmpty());
    EXPECT_EQ(model->connectErrorMessage(), u"Connection timed out. Please try again.");
}

TEST_F(SettingsConnectionTest, AnErrorAfterTheTimeOutReplacesItsMessageButACancellationDoesNot)
{
    useQuickSleeper = true;
    // Both late answers arrive after the time-out. Code 7 replaces the time-out text with the
    // failure, and 3072, a cancellation, leaves the time-out text standing.
    for (const int code : { 7, 3072 }) {
        SCOPED_TRACE(code);
        signIns.clear();
        auto box = signIn(StorageProviderIdentifier::box);
        box->hold = true;
        auto model = makeModel();
        model->setSelectedProviderForConnection(StorageProviderIdentifier::box);
        model->connectProvider();
        while (model->isConnecting())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        box->failure = failure(code, "Refused.");
        box->release();
        settle(*model);
        EXPECT_EQ(model->connectErrorMessage(),
            code == 3072 ? QStringLiteral("Connection timed out. Please try again.")
                         : QStringLiteral("Sign-in failed: Refused."));
    }
}

TEST_F(SettingsConnectionTest, CancelEndsTheAttemptAtOnceAndItsLateResultChangesNothing)
{
    auto dropbox = signIn(StorageProviderIdentifier::dropbox);
    dropbox->hold = true;
    dropbox->vault = QStringLiteral("dropbox_cancelled");
    auto model = makeModel();
    model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
    model->connectProvider();
    // Cancel works synchronously: connecting stops before any event runs, and no error message is
    // set.
    model->cancelConnect();
    EXPECT_FALSE(model->isConnecting());
    EXPECT_FALSE(model->connectErrorMessage().has_value());
    EXPECT_EQ(dropbox->cancels, 1);
    dropbox->release();
    settle(*model);
    EXPECT_FALSE(model->isConnecting());
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::googleDrive);
    EXPECT_TRUE(VaultManager::shared().connectedVaultUIDs().isEmpty());
    // The time-out of the cancelled attempt ended with it.
    EXPECT_EQ(heldSleeper.waiting(), 0);
}

// The give-up reached a sign-in that had already kept its tokens: the account is connected after all, and settled,
// rather than the attempt reporting a cancellation over it.
TEST_F(SettingsConnectionTest, AGiveUpAfterTheSignInKeptItsTokensEndsTheAttemptConnected)
{
    // The same kept-tokens sign-in meets both kinds of give-up: the deadline when timesOut is
    // true, the Cancel button otherwise.
    for (const bool timesOut : { false, true }) {
        SCOPED_TRACE(timesOut ? "the deadline" : "Cancel");
        // Preferences are reset at the start of every round: Google Drive primary, and the active
        // and connected vault keys absent.
        defaults().apply({ { QStringLiteral("storage.primaryProvider"), QStringLiteral("google_drive") } },
            { QStringLiteral("vault.activeVaultUID"), QStringLiteral("vault.connectedVaultUIDs") });
        signIns.clear();
        useQuickSleeper = timesOut;
        auto dropbox = signIn(StorageProviderIdentifier::dropbox);
        dropbox->hold = true;
        // The sign-in keeps its tokens before the give-up reaches it, so the provider is signed in
        // whatever the attempt reports.
        dropbox->keptBeforeGiveUp = true;
        dropbox->vault = QStringLiteral("dropbox_kept");
        auto model = makeModel();
        model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
        model->connectProvider();
        if (timesOut) {
            while (model->isConnecting())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } else {
            model->cancelConnect();
        }
        EXPECT_EQ(dropbox->cancels, 1);
        dropbox->release();
        settle(*model);
        // Both branches end connected to Dropbox with its vault active, instead of staying on
        // Google Drive.
        EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::dropbox);
        EXPECT_EQ(defaults().stringValue(QStringLiteral("storage.primaryProvider")), u"dropbox");
        EXPECT_EQ(defaults().stringValue(QStringLiteral("vault.activeVaultUID")), u"dropbox_kept");
        EXPECT_EQ(VaultManager::shared().connectedVaultUIDs(), QStringList { QStringLiteral("dropbox_kept") });
    }
}

// The settings screen goes during a connect: the user leaves it while the browser is open, or the window turns to
// Backup as soon as the provider announces its sign-in, while the keyring is still asked for the settlement. A sign-in
// that succeeds is settled all the same; a failed or timed-out one records nothing, and none reaches the model.
TEST_F(SettingsConnectionTest, AnAttemptOutlivesItsModelAndSettlesOnlyASuccessfulSignIn)
{
    // Where the model is destroyed: while the sign-in is still held, or after it returned while
    // the keyring query is held open.
    enum class Leave { whileTheBrowserIsOpen, whileTheKeyringIsAsked };
    struct Case {
        const char* name;
        Leave leave;
        bool succeeds;
        bool timesOut;
    };
    // Only the first two cases are expected to settle; the failure and the success after the
    // time-out record nothing.
    const std::vector<Case> cases {
        { "success, left while the browser is open", Leave::whileTheBrowserIsOpen, true, false },
        { "success, left while the keyring is asked", Leave::whileTheKeyringIsAsked, true, false },
        { "failure, left while the browser is open", Leave::whileTheBrowserIsOpen, false, false },
        { "success after the time-out", Leave::whileTheBrowserIsOpen, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().apply({ { QStringLiteral("storage.primaryProvider"), QStringLiteral("google_drive") } },
            { QStringLiteral("vault.activeVaultUID"), QStringLiteral("vault.connectedVaultUIDs") });
        signIns.clear();
        posted.clear();
        useQuickSleeper = c.timesOut;
        // The count of finished quick sleeps is reset, so the time-out case can wait for its own
        // deadline to pass.
        quickSleeper.ended = 0;
        auto dropbox = signIn(StorageProviderIdentifier::dropbox);
        dropbox->hold = true;
        dropbox->vault = QStringLiteral("dropbox_left");
        if (!c.succeeds)
            dropbox->failure = failure(9, "Refused.");
        auto model = makeModel();
        model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
        model->connectProvider();
        if (c.leave == Leave::whileTheKeyringIsAsked) {
            // Keyring answers are held, then the sign-in released. The loop waits until the
            // settlement is blocked on the keyring, and only then is the model destroyed and the
            // answer let through.
            keyAnswers.hold();
            dropbox->release();
            while (keyAnswers.waiting() == 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            model.reset();
            keyAnswers.release();
        } else {
            model.reset();
            // In the time-out case the deadline must have passed before the release, so the
            // success arrives late.
            while (c.timesOut && quickSleeper.ended == 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            dropbox->release();
        }
        // With the model gone, completion is judged on the rig's connector, which still tracks the
        // attempt.
        while (connector.hasRunningAttempts())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        // Settled only for a success before any time-out. "success after the time-out" gives true
        // && !true, false, so it must leave Google Drive primary and no vault.
        const bool settled = c.succeeds && !c.timesOut;
        EXPECT_EQ(
            defaults().stringValue(QStringLiteral("storage.primaryProvider")), settled ? u"dropbox" : u"google_drive");
        EXPECT_EQ(defaults().stringValue(QStringLiteral("vault.activeVaultUID")), settled ? u"dropbox_left" : u"");
        EXPECT_EQ(VaultManager::shared().connectedVaultUIDs(),
            settled ? QStringList { QStringLiteral("dropbox_left") } : QStringList());
        // The change is announced exactly when something was settled.
        EXPECT_EQ(posted.contains(QStringLiteral("storageProviderDidChange")), settled);
    }
}

TEST_F(SettingsConnectionTest, TheLateResultOfAnAbandonedAttemptLeavesTheNewerOneAlone)
{
    // The first attempt, on Box, is cancelled while its sign-in is still held.
    auto box = signIn(StorageProviderIdentifier::box);
    box->hold = true;
    box->vault = QStringLiteral("box_old");
    auto model = makeModel();
    model->setSelectedProviderForConnection(StorageProviderIdentifier::box);
    model->connectProvider();
    model->cancelConnect();

    // A second attempt is waiting in the browser when the first one's answer arrives, failed or successful.
    auto dropbox = signIn(StorageProviderIdentifier::dropbox);
    dropbox->hold = true;
    dropbox->vault = QStringLiteral("dropbox_new");
    model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
    model->connectProvider();
    // The Box answer arrives only after the Dropbox attempt has started. It is a failure here; the
    // test's comment holds that a success must be ignored as well.
    box->failure = failure(9, "Too late.");
    box->release();
    // A fixed 20 passes rather than settle, which would also wait for the held Dropbox attempt
    // that the checks need still running.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // The newer attempt is still connecting, and the stale failure set no message.
    EXPECT_TRUE(model->isConnecting());
    EXPECT_FALSE(model->connectErrorMessage().has_value());
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::googleDrive);

    dropbox->release();
    settle(*model);
    EXPECT_FALSE(model->isConnecting());
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::dropbox);
    EXPECT_EQ(VaultManager::shared().connectedVaultUIDs(), QStringList({ "dropbox_new" }));
}

TEST_F(SettingsConnectionTest, ASecondPressWhileConnectingIsIgnored)
{
    auto dropbox = signIn(StorageProviderIdentifier::dropbox);
    dropbox->hold = true;
    auto model = makeModel();
    model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
    model->connectProvider();
    // The second press comes while the first attempt is still held.
    model->connectProvider();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    // Only one sign-in was started at the provider.
    EXPECT_EQ(dropbox->signIns, 1);
    dropbox->release();
    settle(*model);
}

TEST_F(SettingsConnectionTest, ReconnectingAKnownVaultDoesNotAddItTwiceAndGivesItItsOwnEncryptionState)
{
    // Google Drive has a key and encryption is on, while the Dropbox vault is already known from
    // before.
    storeKey(StorageProviderIdentifier::googleDrive);
    defaults().setValue(QStringLiteral("isEncryptionEnabled"), true);
    defaults().setValue(QStringLiteral("vault.connectedVaultUIDs"), QStringList({ "dropbox_ada" }));
    auto dropbox = signIn(StorageProviderIdentifier::dropbox);
    dropbox->vault = QStringLiteral("dropbox_ada");
    auto model = makeModel();
    model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
    model->connectProvider();
    settle(*model);
    // The known vault is made active without being appended to the connected list a second time.
    EXPECT_EQ(VaultManager::shared().connectedVaultUIDs(), QStringList({ "dropbox_ada" }));
    EXPECT_EQ(defaults().stringValue(QStringLiteral("vault.activeVaultUID")), u"dropbox_ada");
    // Dropbox never had a key: encryption left on would stop every Dropbox backup. Google Drive's key stays.
    EXPECT_FALSE(encryptionFlag());
    EXPECT_TRUE(hasKey(StorageProviderIdentifier::googleDrive));
}

// Every state the preferences file passes through during a switch, each one what a process that stopped right after
// that write would find at its next start.
class PreferenceWrites : public QObject {
public:
    // Records the bytes of the preferences file at each SharedDefaults change notification; a file
    // that cannot be opened adds no state.
    explicit PreferenceWrites(QString filePath)
        : m_filePath(std::move(filePath))
    {
        NotificationCenter::defaultCenter().observe(
            SharedDefaults::didChangeNotification, this, [this](const QVariantMap&) {
                QFile file(m_filePath);
                if (file.open(QIODevice::ReadOnly))
                    states.append(file.readAll());
            });
    }

    // The active provider and the encryption flag of one recorded state, as the next start reads them.
    static std::pair<StorageProviderIdentifier, bool> accountState(const QByteArray& state, const QString& scratch)
    {
        // The state is written to a scratch file and read through a fresh SharedDefaults, so it is
        // parsed as a newly started process would.
        QFile file(scratch);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(state);
        file.close();
        SharedDefaults stored(scratch);
        // The provider comes from the active vault's UID first, then from storage.primaryProvider,
        // then Google Drive by default. A state with no active vault and primaryProvider "dropbox"
        // therefore reads as Dropbox.
        std::optional<StorageProviderIdentifier> provider
            = vaultProvider(stored.stringValue(QStringLiteral("vault.activeVaultUID")));
        if (!provider)
            provider = StorageProviderIdentifier::fromRawValue(
                stored.stringValue(QStringLiteral("storage.primaryProvider")));
        return { provider.value_or(StorageProviderIdentifier::googleDrive),
            stored.boolValue(QStringLiteral("isEncryptionEnabled")) };
    }

    // The last state is `after`, and a process stopped after any write finds `before` or `after`.
    void expectEachStateIsEither(const std::pair<StorageProviderIdentifier, bool>& before,
        const std::pair<StorageProviderIdentifier, bool>& after, const QString& scratch) const
    {
        // An empty record fails here, since a switch that wrote nothing would otherwise pass the
        // loop below trivially.
        ASSERT_FALSE(states.isEmpty());
        EXPECT_EQ(accountState(states.last(), scratch), after);
        for (qsizetype i = 0; i < states.size(); ++i) {
            // Writes are numbered from 1 in the trace, so the failing state can be located.
            SCOPED_TRACE("stopped after write " + std::to_string(i + 1));
            const auto state = accountState(states[i], scratch);
            EXPECT_TRUE(state == before || state == after)
                << state.first.rawValue().toStdString() << " with encryption " << state.second;
        }
    }

    QList<QByteArray> states;

private:
    QString m_filePath;
};

TEST_F(SettingsConnectionTest, ASwitchStoppedAfterAnyWriteLeavesEitherAccountWithItsOwnEncryptionState)
{
    using Provider = StorageProviderIdentifier;
    // The account left, the account reached and whether Dropbox's vault was already known vary.
    // The expected end state is Dropbox with encryption exactly when Dropbox has its own key.
    struct Case {
        const char* name;
        bool googleEncrypted;
        bool dropboxHasKey;
        bool dropboxVaultKnown;
    };
    const std::vector<Case> cases {
        { "encrypted Google Drive to a new Dropbox account", true, false, false },
        { "encrypted Google Drive to a dormant Dropbox account", true, false, true },
        { "plain Google Drive to a dormant Dropbox account with its key", false, true, true },
        { "encrypted Google Drive to a Dropbox account with its key", true, true, false },
    };
    // Scratch file in the directory named by TARNWICK_GROUP_CONTAINER, reused by every case and
    // overwritten for each state read.
    const QString scratch = QDir(qEnvironmentVariable("TARNWICK_GROUP_CONTAINER")).filePath("scratch.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keyring is emptied every round, so keys stored by an earlier case do not count here.
        keyring.deleteAll(keychain.serviceName());
        if (c.googleEncrypted)
            storeKey(Provider::googleDrive);
        if (c.dropboxHasKey)
            storeKey(Provider::dropbox);
        QStringList known { QStringLiteral("google_drive_ada") };
        if (c.dropboxVaultKnown)
            known.append(QStringLiteral("dropbox_ada"));
        defaults().apply({ { QStringLiteral("isEncryptionEnabled"), c.googleEncrypted },
            { QStringLiteral("storage.primaryProvider"), QStringLiteral("google_drive") },
            { QStringLiteral("vault.activeVaultUID"), QStringLiteral("google_drive_ada") },
            { QStringLiteral("vault.connectedVaultUIDs"), known } });
        auto dropbox = signIn(Provider::dropbox);
        dropbox->vault = QStringLiteral("dropbox_ada");
        auto model = makeModel();
        model->setSelectedProviderForConnection(Provider::dropbox);

        // Recording starts only after the case's preferences and the model are in place, so just
        // the switch's own writes are captured.
        PreferenceWrites writes(defaults().filePath());
        model->connectProvider();
        settle(*model);

        const std::pair before { Provider(Provider::googleDrive), c.googleEncrypted };
        const std::pair after { Provider(Provider::dropbox), c.dropboxHasKey };
        writes.expectEachStateIsEither(before, after, scratch);
        // The switch leaves Google Drive's key as it found it: present exactly when Google Drive
        // was encrypted.
        EXPECT_TRUE(hasKey(Provider::googleDrive) == c.googleEncrypted);
    }
}

// A disconnection moves the account as a switch does: the account left active takes its own encryption state, and
// a process stopped after any write finds either account with its own.
TEST_F(SettingsConnectionTest, ADisconnectStoppedAfterAnyWriteLeavesEitherAccountWithItsOwnEncryptionState)
{
    using Provider = StorageProviderIdentifier;
    // Dropbox is active and the disconnect moves to the account given in after, whose encryption
    // is expected exactly when otherKey names a stored key.
    struct Case {
        const char* name;
        bool dropboxEncrypted;
        std::optional<Provider> otherKey;
        QStringList connected;
        Provider after;
    };
    // With only Dropbox connected the fallback is Google Drive. With a Box vault still connected,
    // Box becomes active and brings its own key.
    const std::vector<Case> cases {
        { "encrypted Dropbox, Google Drive without a key", true, std::nullopt, { "dropbox_ada" },
            Provider::googleDrive },
        { "encrypted Dropbox, Google Drive with its key", true, Provider::googleDrive, { "dropbox_ada" },
            Provider::googleDrive },
        { "plain Dropbox, a Box account with its key left", false, Provider::box, { "dropbox_ada", "box_ada" },
            Provider::box },
    };
    const QString scratch = QDir(qEnvironmentVariable("TARNWICK_GROUP_CONTAINER")).filePath("scratch.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyring.deleteAll(keychain.serviceName());
        if (c.dropboxEncrypted)
            storeKey(Provider::dropbox);
        if (c.otherKey)
            storeKey(*c.otherKey);
        defaults().apply({ { QStringLiteral("isEncryptionEnabled"), c.dropboxEncrypted },
            { QStringLiteral("storage.primaryProvider"), QStringLiteral("dropbox") },
            { QStringLiteral("vault.activeVaultUID"), QStringLiteral("dropbox_ada") },
            { QStringLiteral("vault.connectedVaultUIDs"), c.connected } });
        auto dropbox = signIn(Provider::dropbox);
        // Already signed in, so requestDisconnect has a session to sign out.
        dropbox->signedIn = true;
        dropbox->vault = QStringLiteral("dropbox_ada");
        auto model = makeModel();

        PreferenceWrites writes(defaults().filePath());
        runTask(model->requestDisconnect());

        const std::pair before { Provider(Provider::dropbox), c.dropboxEncrypted };
        const std::pair after { c.after, c.otherKey.has_value() };
        writes.expectEachStateIsEither(before, after, scratch);
        // Disconnecting leaves Dropbox's own key as it found it.
        EXPECT_EQ(hasKey(Provider::dropbox), c.dropboxEncrypted);
    }
}

TEST_F(SettingsConnectionTest, DisconnectingNeedsTheOwnerAndFallsBackToGoogleDrive)
{
    defaults().setValue(QStringLiteral("storage.primaryProvider"), QStringLiteral("dropbox"));
    defaults().setValue(QStringLiteral("vault.connectedVaultUIDs"), QStringList({ "dropbox_ada", "box_ada" }));
    defaults().setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("dropbox_ada"));
    auto dropbox = signIn(StorageProviderIdentifier::dropbox);
    dropbox->signedIn = true;
    dropbox->vault = QStringLiteral("dropbox_ada");
    auto model = makeModel();

    // The owner refuses: no sign-out is attempted and Dropbox stays current.
    authenticator.answer = false;
    runTask(model->requestDisconnect());
    EXPECT_EQ(dropbox->signOuts, 0);
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::dropbox);

    // The owner confirms but the sign-out fails: the provider and both connected vaults are kept.
    dropbox->signOutFailure = failure(5, "Network down.");
    authenticator.answer = true;
    runTask(model->requestDisconnect());
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::dropbox);
    EXPECT_EQ(VaultManager::shared().connectedVaultUIDs().size(), 2);

    dropbox->signOutFailure.reset();
    runTask(model->requestDisconnect());
    // The owner was asked with a reason that names the provider being disconnected.
    EXPECT_EQ(authenticator.reasons.last(), u"Disconnect from Dropbox");
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::googleDrive);
    EXPECT_EQ(model->selectedProviderForConnection(), StorageProviderIdentifier::googleDrive);
    EXPECT_EQ(model->lastDisconnectedProviderID(), StorageProviderIdentifier::dropbox);
    EXPECT_EQ(defaults().stringValue(QStringLiteral("storage.primaryProvider")), u"google_drive");
    // Only Dropbox's vault is removed; Box's stays connected, though Google Drive becomes primary.
    EXPECT_EQ(VaultManager::shared().connectedVaultUIDs(), QStringList({ "box_ada" }));
}

} // namespace
} // namespace tarnwick::test
