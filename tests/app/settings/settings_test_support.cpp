/*
 * Supplies the scripted sign-in, config store, gate and quick sleeper, and the rig that wires them
 * into the service bundles the settings and encryption models are built from. Each scripted piece
 * counts its calls. While its hold flag is set, it suspends the calling coroutine on its
 * released() signal until the test releases it, then fails or succeeds by the fields set at that
 * moment. For its lifetime the rig installs its in-memory keyring as the process-wide keychain
 * store, and it restores the previous store on destruction. services() reuses
 * encryptionServices(), so both bundles share the sign-in map and the sleeper choice.
 */
#include "settings_test_support.h"

#include "app/encryption/active_storage_provider.h"
#include "app/encryption/encryption_config_service.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/services/backup_constants.h"
#include "app/settings/encryption_view_model.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/mock_token_provider.h"

#include <QCoroSignal>

namespace tarnwick::test {

QCoro::Task<void> FakeSignIn::signIn()
{
    // Counted before any wait, so a test can see that a held sign-in has begun while it is still
    // suspended.
    ++signIns;
    if (hold)
        co_await qCoro(this, &FakeSignIn::released);
    // Checked only after the release, so a test may set or clear failure while the sign-in waits;
    // on failure signedIn keeps its old value.
    if (failure)
        throw *failure;
    signedIn = true;
}

QCoro::Task<void> FakeSignIn::signOut()
{
    // Counted even when the sign-out then fails; a failure leaves signedIn unchanged.
    ++signOuts;
    if (signOutFailure)
        throw *signOutFailure;
    signedIn = false;
    co_return;
}

QCoro::Task<std::shared_ptr<TokenProvider>> FakeSignIn::tokenProvider()
{
    // Answers a null provider while signed out and a new mock on every call while signed in;
    // reportSignedOut plays no part here.
    std::shared_ptr<TokenProvider> tokens;
    if (signedIn)
        tokens = std::make_shared<MockTokenProvider>();
    co_return tokens;
}

QCoro::Task<void> ScriptedConfigStore::upload(EncryptionConfig config, Access access)
{
    // Recorded before the hold and the failure, so a held or failing upload still shows the access
    // it was given.
    accesses.append(access);
    if (hold)
        co_await qCoro(this, &ScriptedConfigStore::released);
    // failure is an exception_ptr so any exception type can be scripted; the check keeps an unset
    // pointer from being rethrown.
    if (failure)
        std::rethrow_exception(failure);
    documents.append(config);
    co_return;
}

QCoro::Task<EncryptionConfig> ScriptedConfigStore::fetch(Access access)
{
    accesses.append(access);
    if (hold)
        co_await qCoro(this, &ScriptedConfigStore::released);
    if (failure)
        std::rethrow_exception(failure);
    // With nothing uploaded, the fetch fails with a 404 error, as for a missing file.
    if (documents.isEmpty())
        throw Error(QStringLiteral("Tarnwick"), 404, QStringLiteral("Configuration file not found"));
    // The latest upload is the one fetched; earlier ones stay in documents for the test to
    // inspect.
    const EncryptionConfig document = documents.last();
    co_return document;
}

QCoro::Task<void> QuickSleeper::sleep(std::chrono::milliseconds duration)
{
    // Routed through sleepCancellable with a default token, so a plain sleep is recorded and
    // shortened the same way.
    auto waiting = sleepCancellable(duration, CancellationToken());
    co_await std::move(waiting);
}

QCoro::Task<void> QuickSleeper::sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation)
{
    // The requested duration is only recorded; the real wait is a 5 ms timer given the caller's
    // token, so cancelling can still cut it short.
    sleeps.push_back(duration);
    TimerSleeper timer;
    auto waiting = timer.sleepCancellable(std::chrono::milliseconds(5), std::move(cancellation));
    co_await std::move(waiting);
    ++ended;
}

QCoro::Task<void> Gate::pass()
{
    // An open gate lets callers through at once without counting them in m_waiting.
    if (!m_held)
        co_return;
    // Counted while suspended and uncounted on resume, so waiting() shows how many passes the gate
    // is holding back.
    ++m_waiting;
    co_await qCoro(this, &Gate::released);
    --m_waiting;
}

void Gate::release()
{
    // Cleared before the emission, so a pass begun after release() goes straight through instead
    // of waiting for an emission that will not come.
    m_held = false;
    Q_EMIT released();
}

// The current shared store is saved in the initializer list, before the body replaces it, so the
// destructor can put it back.
SettingsRig::SettingsRig()
    : m_previousStore(&KeychainStore::shared())
{
    // Code that reaches the keychain through KeychainStore::shared() now reads and writes this
    // rig's in-memory keyring.
    KeychainStore::setSharedForTesting(&keyring);
    // The active provider is answered from VaultManager, which reads the temporary preferences;
    // the destructor resets this source to empty.
    ActiveStorageProvider::setIdentifierSource([] { return VaultManager::activeProvider(); });
    configs.setStore(StorageProviderIdentifier::dropbox, dropboxStore);
    configs.setStore(StorageProviderIdentifier::box, boxStore);
    // Only the path is computed; neither the file nor its folders are created, which lets a test
    // choose what exists on disk.
    logFile = env.path(QStringLiteral("container/Logs/Tarnwick.log"));
}

SettingsRig::~SettingsRig()
{
    // A wizard reads the keyring on its key queue as it is made; that read must end before this rig's keyring does.
    heldKeyring.release();
    // Runs after heldKeyring is released; the previous store and provider source are put back only
    // once this wait returns.
    EncryptionViewModel::waitForKeyWorkForTesting();
    KeychainStore::setSharedForTesting(m_previousStore);
    ActiveStorageProvider::setIdentifierSource({});
}

std::shared_ptr<FakeSignIn> SettingsRig::signIn(StorageProviderIdentifier provider)
{
    // operator[] makes an empty slot on first use and it is filled once, so later calls for the
    // provider return the same object the services hand out.
    std::shared_ptr<FakeSignIn>& slot = signIns[provider.value()];
    if (!slot)
        slot = std::make_shared<FakeSignIn>();
    return slot;
}

void SettingsRig::storeKey(StorageProviderIdentifier provider)
{
    // Writes through keychain, which was built over heldKeyring; each provider gets a 32-byte key
    // of one repeated byte that differs by provider value.
    keychain.save(QByteArray(32, char(0x42 + provider.value())), KeyLifecycleManager::masterKeyAccount(provider));
}

bool SettingsRig::hasKey(StorageProviderIdentifier provider)
{
    // Reads the in-memory keyring directly, past heldKeyring and keychain, under the keychain's
    // service name and the provider's master-key account.
    return keyring.load(keychain.serviceName(), KeyLifecycleManager::masterKeyAccount(provider)).has_value();
}

bool SettingsRig::encryptionFlag()
{
    return BackupConstants::sharedDefaults().boolValue(QStringLiteral("isEncryptionEnabled"));
}

EncryptionServices SettingsRig::encryptionServices()
{
    EncryptionServices services;
    services.activeProvider = [] { return VaultManager::activeProvider(); };
    // These lambdas capture this, so the bundle must not be used after the rig is destroyed.
    services.keys = [this]() -> KeyLifecycleManager& { return keys; };
    services.configs = [this]() -> EncryptionConfigService& { return configs; };
    // Looks up without creating: a provider the test never passed to signIn() answers null.
    services.authProvider = [this](StorageProviderIdentifier provider) -> std::shared_ptr<AuthProvider> {
        const auto found = signIns.find(provider.value());
        return found == signIns.end() ? nullptr : found->second;
    };
    // The Google-specific services answer nothing: no auth service, no token, no Box folder, and a
    // refresh that does nothing.
    services.googleAuthService = [] { return nullptr; };
    services.refreshGoogleTokens = [](std::shared_ptr<GoogleAuthService>) -> QCoro::Task<void> { co_return; };
    services.googleAccessToken = [](GoogleAuthService&) -> std::optional<QString> { return std::nullopt; };
    services.boxFolderID = [](AuthProvider&) -> std::optional<QString> { return std::nullopt; };
    services.clearMappingMetadata = [this]() -> QCoro::Task<void> {
        ++clearedMetadata;
        co_return;
    };
    services.authenticator = [this]() -> DeviceAuthenticator& { return authenticator; };
    services.setClipboardText = [this](const QString& text) { clipboard = text; };
    services.clipboardText = [this] { return clipboard; };
    services.sleeper = [this]() -> Sleeper& {
        // Read on every call, so setting useQuickSleeper after the bundle is built still changes
        // which sleeper the models get.
        if (useQuickSleeper)
            return quickSleeper;
        return heldSleeper;
    };
    services.isRunningForPreviews = [] { return false; };
    return services;
}

SettingsServices SettingsRig::services()
{
    SettingsServices services;
    services.defaults = []() -> SharedDefaults& { return BackupConstants::sharedDefaults(); };
    services.vaults = []() -> VaultManager& { return VaultManager::shared(); };
    services.activeProvider = [] { return VaultManager::activeProvider(); };
    // Built first so that authProvider and sleeper below are the very functions the encryption
    // bundle holds.
    EncryptionServices encryption = encryptionServices();
    services.authProvider = encryption.authProvider;
    services.googleAuthService = [] { return nullptr; };
    services.connector = [this]() -> AccountConnector& { return connector; };
    services.keys = [this]() -> KeyLifecycleManager& { return keys; };
    services.hasMasterKey = [this](StorageProviderIdentifier provider) -> QCoro::Task<bool> {
        // Waits at keyAnswers first: while the gate is held the answer stays pending, and once
        // released it is read from the keyring at that moment.
        auto passing = keyAnswers.pass();
        co_await std::move(passing);
        co_return hasKey(provider);
    };
    services.themes = [this]() -> ThemeManager& { return themes; };
    services.messages = [this]() -> GlobalMessageManager& { return messages; };
    services.authenticator = [this]() -> DeviceAuthenticator& { return authenticator; };
    services.confirmation = [this] { return &confirmation; };
    services.sleeper = encryption.sleeper;
    services.activeDriverEmail
        = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("ada@example.com"); };
    // No scopes are granted by default; a test overrides this to script a grant.
    services.grantedScopes = [](GoogleAuthService&) { return QSet<QString>(); };
    services.requestAdditionalScopes
        = [](std::shared_ptr<GoogleAuthService>, QStringList) -> QCoro::Task<void> { co_return; };
    services.postMenuBarIconChanged = [this] { ++menuBarIconPosts; };
    services.post = [this](const QString& name) { posted.append(name); };
    services.logFilePath = [this] { return logFile; };
    // The show: and open: prefixes let a test tell the two reveal calls apart in one list.
    services.showInFileManager = [this](const QString& path) { revealed.append(QStringLiteral("show:") + path); };
    services.openFolder = [this](const QString& path) { revealed.append(QStringLiteral("open:") + path); };
    services.openGettingStartedGuide = [] {};
    services.connectionState = [] { return nullptr; };
    services.observeSignIns = nullptr;
    // Moved in last, after authProvider and sleeper were copied out of it.
    services.encryption = std::move(encryption);
    return services;
}

} // namespace tarnwick::test
