#pragma once

#include "app/encryption/encryption_config_service.h"
#include "app/encryption/encryption_config_store.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/engine/interfaces/auth_provider.h"
#include "app/services/auth/device_authenticator.h"
#include "app/services/auth/in_app_confirmation.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/theme/theme_manager.h"
#include "app/settings/account_connector.h"
#include "app/settings/encryption_services.h"
#include "app/settings/settings_services.h"
#include "core/error.h"
#include "core/sleeper.h"
#include "tests/support/held_keychain_store.h"
#include "tests/support/held_sleeper.h"
#include "tests/support/temp_environment.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace tarnwick::test {

// A provider's sign-in under the test's control: signIn() waits until released when held, then fails with the
// given error or signs in.
class FakeSignIn final : public QObject, public AuthProvider {
    Q_OBJECT
public:
    QCoro::Task<bool> isSignedIn() override { co_return signedIn && !reportSignedOut; }
    QCoro::Task<std::optional<QString>> userDisplayName() override { co_return std::nullopt; }
    // Copies: QCoro moves a member named in co_return.
    QCoro::Task<std::optional<QString>> userEmail() override { co_return std::optional<QString>(email); }
    QCoro::Task<void> signIn() override;
    bool cancelSignIn() override
    {
        ++cancels;
        return !keptBeforeGiveUp;
    }
    QCoro::Task<void> signOut() override;
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    QCoro::Task<std::optional<QString>> accessToken() override { co_return std::optional<QString>(token); }
    QCoro::Task<std::optional<QString>> vaultUID() override { co_return std::optional<QString>(vault); }

    // Ends one held signIn() (the oldest waiting), with the outcome set at that moment.
    void release() { Q_EMIT released(); }

    bool hold = false;
    bool signedIn = false;
    bool reportSignedOut = false;
    std::optional<Error> failure;
    std::optional<Error> signOutFailure;
    std::optional<QString> vault;
    std::optional<QString> email;
    std::optional<QString> token;
    int signIns = 0;
    // cancelSignIn() calls: the sign-in given up while it waited.
    int cancels = 0;
    // The sign-in has kept its tokens: a give-up comes too late.
    bool keptBeforeGiveUp = false;
    int signOuts = 0;

Q_SIGNALS:
    void released();
};

// A cloud account's document store in memory: keeps every uploaded document, fetches the last one, and fails when
// told to. Records the access it was given. While held, an upload or fetch waits until released.
class ScriptedConfigStore final : public QObject, public EncryptionConfigStore {
    Q_OBJECT
public:
    QCoro::Task<void> upload(EncryptionConfig config, Access access) override;
    QCoro::Task<EncryptionConfig> fetch(Access access) override;

    // Ends every held upload or fetch.
    void release() { Q_EMIT released(); }

    bool hold = false;
    std::exception_ptr failure;
    QList<EncryptionConfig> documents;
    QList<Access> accesses;

Q_SIGNALS:
    void released();
};

// Holds back whoever passes it while held: a keyring, say, that has yet to answer.
class Gate final : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> pass();
    void hold() { m_held = true; }
    void release();
    // Passes begun and not yet let through.
    int waiting() const { return m_waiting; }

Q_SIGNALS:
    void released();

private:
    bool m_held = false;
    int m_waiting = 0;
};

// The owner's check with a scripted answer; records every reason asked.
class ScriptedAuthenticator final : public DeviceAuthenticator {
public:
    QCoro::Task<bool> authenticate(QString reason) override
    {
        reasons.append(reason);
        co_return answer;
    }
    bool answer = true;
    QStringList reasons;
};

// A sleeper whose waits end after a few milliseconds unless cancelled first, so a time-out passes at once.
class QuickSleeper final : public Sleeper {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    QCoro::Task<void> sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation) override;
    std::vector<std::chrono::milliseconds> sleeps;
    // Waits that ended, by time or cancellation.
    int ended = 0;
};

// Everything the settings and wizard models ask for, over the test's temporary preferences, an in-memory keyring
// and fakes for the sign-ins, the owner's check, the clipboard and time.
class SettingsRig : public TempEnvironmentTest {
protected:
    SettingsRig();
    ~SettingsRig() override;

    SettingsServices services();
    EncryptionServices encryptionServices();
    std::shared_ptr<FakeSignIn> signIn(StorageProviderIdentifier provider);
    // Puts a master key for `provider` in the keyring (nothing else).
    void storeKey(StorageProviderIdentifier provider);
    bool hasKey(StorageProviderIdentifier provider);
    bool encryptionFlag();
    // Posts recorded by the model (in-process names).
    QStringList posted;
    int menuBarIconPosts = 0;
    QStringList revealed; // "show:<path>" and "open:<path>"
    QString clipboard;
    bool useQuickSleeper = false;
    int clearedMetadata = 0;

    InMemoryKeychainStore keyring;
    // What the models' key work asks; hold it to keep the keyring's answer back.
    HeldKeychainStore heldKeyring { keyring };
    KeychainService keychain { QStringLiteral("com.quorvane.Tarnwick.encryption"), &heldKeyring };
    KeyLifecycleManager keys { keychain };
    EncryptionConfigService configs;
    std::shared_ptr<ScriptedConfigStore> dropboxStore = std::make_shared<ScriptedConfigStore>();
    std::shared_ptr<ScriptedConfigStore> boxStore = std::make_shared<ScriptedConfigStore>();
    ThemeManager themes;
    GlobalMessageManager messages;
    ScriptedAuthenticator authenticator;
    InAppConfirmation confirmation;
    // The keyring's answer to whether a provider has its key waits here.
    Gate keyAnswers;
    HeldSleeper heldSleeper;
    QuickSleeper quickSleeper;
    std::map<int, std::shared_ptr<FakeSignIn>> signIns;
    AccountConnector connector;
    QString logFile;

private:
    KeychainStore* m_previousStore;
};

} // namespace tarnwick::test
