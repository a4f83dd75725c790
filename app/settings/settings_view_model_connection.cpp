// Connecting and disconnecting the cloud account from the settings window: the provider's own sign-in with a
// one-minute time-out, cancellation, a guard against late results of abandoned attempts, and the disconnection
// behind the owner's confirmation.

#include "app/engine/vaults/vault_manager.h"
#include "app/services/app_logger.h"
#include "app/services/auth/device_authenticator.h"
#include "app/settings/settings_view_model.h"
#include "core/error.h"
#include "core/platform/shared_defaults.h"
#include "core/sleeper.h"

#include <QPointer>

namespace tarnwick {

namespace {

void logLine(const QString& message, LogLevel level)
{
    AppLogger::log(QStringLiteral("[SettingsViewModel] ") + message, level);
}

int errorCode(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.code();
    } catch (...) {
        return 0;
    }
}

QString fullDescription(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.domain() + u' ' + QString::number(failure.code()) + QStringLiteral(": ") + failure.description();
    } catch (...) {
        return describeException(error);
    }
}

} // namespace

void SettingsViewModel::connectProvider()
{
    if (m_isConnecting) {
        logLine(QStringLiteral("connectProvider called but already connecting"), LogLevel::Debug);
        return;
    }
    if (m_connectCancellation)
        m_connectCancellation->cancel();
    if (m_timeoutCancellation)
        m_timeoutCancellation->cancel();
    setConnectErrorMessage(std::nullopt);
    setConnecting(true);
    const StorageProviderIdentifier provider = m_selectedProviderForConnection;
    const quint64 attempt = ++m_connectAttempts;
    const CancellationToken connectCancellation;
    const CancellationToken timeoutCancellation;
    m_connectCancellation = connectCancellation;
    m_timeoutCancellation = timeoutCancellation;
    m_connectTaskAttempt = attempt;
    m_runningConnectTasks += 2;
    detach(runConnect(attempt, provider, connectCancellation), QStringLiteral("connecting"));
    detach(runConnectTimeout(attempt, timeoutCancellation), QStringLiteral("timing the connection out"));
}

bool SettingsViewModel::ownsConnectFields(quint64 attempt) const
{
    // Only a newer attempt's task in the field takes the fields away; an ended or cancelled field does not.
    return !m_connectTaskAttempt || *m_connectTaskAttempt == attempt;
}

QCoro::Task<void> SettingsViewModel::runConnect(
    quint64 attempt, StorageProviderIdentifier provider, CancellationToken cancellation)
{
    QPointer<SettingsViewModel> self(this);
    SettingsServices services = m_services;
    const QString name = provider.displayName();
    logLine(QStringLiteral("connectProvider called for provider: ") + name, LogLevel::Debug);
    logLine(QStringLiteral("Getting authProvider for ") + name, LogLevel::Debug);
    const std::shared_ptr<AuthProvider> auth = services.authProvider(provider);
    std::exception_ptr failure;
    bool signedIn = false;
    std::optional<QString> vaultUID;
    if (auth) {
        try {
            logLine(QStringLiteral("Calling signIn() for ") + name, LogLevel::Debug);
            auto signingIn = auth->signIn();
            co_await std::move(signingIn);
            if (!cancellation.isCancelled()) {
                logLine(QStringLiteral("signIn() completed, checking isSignedIn"), LogLevel::Debug);
                auto checking = auth->isSignedIn();
                signedIn = co_await std::move(checking);
                if (signedIn && !cancellation.isCancelled()) {
                    auto asking = auth->vaultUID();
                    vaultUID = co_await std::move(asking);
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (self) {
        if (!auth) {
            logLine(QStringLiteral("AuthProvider not registered for ") + name, LogLevel::Error);
            if (self->ownsConnectFields(attempt))
                self->setConnectErrorMessage(QStringLiteral("Couldn’t start sign-in for ") + name + u'.');
        } else if (failure) {
            self->failConnect(attempt, provider, failure);
        } else if (cancellation.isCancelled()) {
            logLine(QStringLiteral("connectProvider task cancelled after signIn()"), LogLevel::Debug);
        } else if (!signedIn) {
            logLine(QStringLiteral("Sign-in completed but not authenticated for ") + name, LogLevel::Error);
            if (self->ownsConnectFields(attempt))
                self->setConnectErrorMessage(QStringLiteral("Sign-in did not complete. Please try again."));
        } else {
            auto finishing = self->finishSuccessfulConnect(provider, vaultUID);
            co_await std::move(finishing);
        }
    }
    if (self) {
        self->finishConnect(attempt);
        --self->m_runningConnectTasks;
    }
}

void SettingsViewModel::failConnect(quint64 attempt, StorageProviderIdentifier provider, std::exception_ptr error)
{
    const QString name = provider.displayName();
    const QString description = describeException(error);
    if (errorCode(error) == userCancelledErrorCode) {
        logLine(QStringLiteral("User cancelled sign-in for ") + name, LogLevel::Info);
        if (ownsConnectFields(attempt) && !m_connectErrorMessage)
            setConnectErrorMessage(QStringLiteral("Connection cancelled."));
        return;
    }
    logLine(QStringLiteral("connectProvider error: ") + description, LogLevel::Error);
    logLine(QStringLiteral("connectProvider error details: ") + fullDescription(error), LogLevel::Debug);
    if (ownsConnectFields(attempt))
        setConnectErrorMessage(QStringLiteral("Sign-in failed: ") + description);
}

QCoro::Task<void> SettingsViewModel::finishSuccessfulConnect(
    StorageProviderIdentifier provider, std::optional<QString> vaultUID)
{
    const StorageProviderIdentifier previous = m_currentStorageProviderID;
    bool reconnected = false;
    if (vaultUID) {
        VaultManager& vaults = m_services.vaults();
        reconnected = vaults.connectedVaultUIDs().contains(*vaultUID);
        // Only listed here: the save makes it active together with its provider and encryption state.
        vaults.addConnectedVaultUID(*vaultUID);
    }
    m_currentStorageProviderID = provider;
    Q_EMIT connectionChanged();
    logLine(QStringLiteral("Successfully connected to ") + provider.displayName(), LogLevel::Info);
    // The save announces the change once the new account is written: told earlier, the rest of the application
    // would find the previous provider still active.
    auto saving = saveSettings(previous, reconnected, vaultUID);
    co_await std::move(saving);
}

void SettingsViewModel::finishConnect(quint64 attempt)
{
    if (!ownsConnectFields(attempt))
        return;
    setConnecting(false);
    m_connectTaskAttempt.reset();
    m_connectCancellation.reset();
    if (m_timeoutCancellation) {
        m_timeoutCancellation->cancel();
        m_timeoutCancellation.reset();
    }
}

QCoro::Task<void> SettingsViewModel::runConnectTimeout(quint64 attempt, CancellationToken cancellation)
{
    QPointer<SettingsViewModel> self(this);
    auto waiting = m_services.sleeper().sleepCancellable(connectTimeout, cancellation);
    co_await std::move(waiting);
    // The model cancels its time-out when it goes (the user left Settings): nothing of it is left to time out.
    if (!self)
        co_return;
    --self->m_runningConnectTasks;
    if (cancellation.isCancelled() || !self->m_isConnecting)
        co_return;
    logLine(QStringLiteral("connectProvider timed out after ") + QString::number(connectTimeout.count())
            + QStringLiteral("s"),
        LogLevel::Warn);
    if (self->m_connectTaskAttempt == attempt) {
        self->m_connectCancellation->cancel();
        self->m_connectCancellation.reset();
        self->m_connectTaskAttempt.reset();
    }
    self->setConnecting(false);
    if (!self->m_connectErrorMessage)
        self->setConnectErrorMessage(QStringLiteral("Connection timed out. Please try again."));
}

void SettingsViewModel::cancelConnect()
{
    logLine(QStringLiteral("cancelConnect called"), LogLevel::Info);
    if (m_connectCancellation) {
        m_connectCancellation->cancel();
        m_connectCancellation.reset();
    }
    m_connectTaskAttempt.reset();
    if (m_timeoutCancellation) {
        m_timeoutCancellation->cancel();
        m_timeoutCancellation.reset();
    }
    setConnecting(false);
}

void SettingsViewModel::setConnectErrorMessage(std::optional<QString> message)
{
    if (m_connectErrorMessage == message)
        return;
    m_connectErrorMessage = std::move(message);
    Q_EMIT connectionChanged();
}

void SettingsViewModel::disconnect()
{
    detach(requestDisconnect(), QStringLiteral("disconnecting"));
}

QCoro::Task<void> SettingsViewModel::requestDisconnect()
{
    QPointer<SettingsViewModel> self(this);
    const StorageProviderIdentifier provider = m_currentStorageProviderID;
    auto asking = m_services.authenticator().authenticate(QStringLiteral("Disconnect from ") + provider.displayName());
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    auto disconnecting = self->performDisconnect(provider);
    co_await std::move(disconnecting);
}

QCoro::Task<void> SettingsViewModel::performDisconnect(StorageProviderIdentifier provider)
{
    QPointer<SettingsViewModel> self(this);
    SettingsServices services = m_services;
    const QString name = provider.displayName();
    const std::shared_ptr<AuthProvider> auth = services.authProvider(provider);
    if (!auth) {
        logLine(QStringLiteral("AuthProvider not found for ") + name, LogLevel::Error);
        co_return;
    }
    std::exception_ptr failure;
    std::optional<QString> vaultUID;
    try {
        auto asking = auth->vaultUID();
        vaultUID = co_await std::move(asking);
        auto signingOut = auth->signOut();
        co_await std::move(signingOut);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logLine(QStringLiteral("Error disconnecting from ") + name + QStringLiteral(": ") + describeException(failure),
            LogLevel::Error);
        co_return;
    }
    if (vaultUID)
        services.vaults().removeConnectedVaultUID(*vaultUID);
    if (self) {
        self->m_lastDisconnectedProviderID = provider;
        self->m_currentStorageProviderID = StorageProviderIdentifier::googleDrive;
        self->m_selectedProviderForConnection = StorageProviderIdentifier::googleDrive;
    }
    services.defaults().setValue(QString::fromLatin1(storageProviderKey), QStringLiteral("google_drive"));
    services.post(QStringLiteral("storageProviderDidChange"));
    if (self)
        Q_EMIT self->connectionChanged();
    logLine(QStringLiteral("Disconnected from ") + name, LogLevel::Info);
}

} // namespace tarnwick
