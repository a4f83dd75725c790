// Connecting and disconnecting the cloud account from the settings window. The attempt itself (the provider's
// sign-in, its time-out, and the account settled once it succeeded) belongs to the process-wide AccountConnector and
// outlives this screen; the model starts it, shows its progress and its end, and saves its own edits with it.

#include "app/services/app_logger.h"
#include "app/services/auth/device_authenticator.h"
#include "app/settings/account_connect_attempt.h"
#include "app/settings/account_connector.h"
#include "app/settings/account_settlement.h"
#include "app/settings/settings_view_model.h"
#include "core/error.h"

#include <QPointer>

namespace tarnwick {

namespace {

// The window starts a sign-in through the connector and passes an observe callback. That callback
// records the attempt as m_connectAttempt and wires its timedOut and ended signals back to the
// model. Each handler checks whether its attempt still owns the window's fields before it writes
// an error or resets them, so a stale attempt cannot overwrite a newer one. A connected outcome
// applies the settlement in every case. Disconnecting needs the authenticator's approval. It then
// reads the vault UID and signs out, settles the account, resets the window to Google Drive and
// announces the result.
void logLine(const QString& message, LogLevel level)
{
    AppLogger::log(QStringLiteral("[SettingsViewModel] ") + message, level);
}

} // namespace

// m_isConnecting refuses a second start. A leftover attempt that is no longer connecting is
// cancelled first. Connecting is set before start, so calls made while the start is running are
// refused.
void SettingsViewModel::connectProvider()
{
    if (m_isConnecting) {
        logLine(QStringLiteral("connectProvider called but already connecting"), LogLevel::Debug);
        return;
    }
    if (m_connectAttempt)
        m_connectAttempt->cancel();
    setConnectErrorMessage(std::nullopt);
    setConnecting(true);
    // The signals are connected with this as the context object, so Qt drops them when the model
    // is destroyed. observed is a raw pointer used only to compare identity.
    const auto observe = [this](const std::shared_ptr<AccountConnectAttempt>& attempt) {
        m_connectAttempt = attempt;
        AccountConnectAttempt* observed = attempt.get();
        connect(observed, &AccountConnectAttempt::timedOut, this, [this, observed] { connectTimedOut(observed); });
        connect(observed, &AccountConnectAttempt::ended, this,
            [this, observed](const AccountConnectAttempt::Outcome& outcome) { connectEnded(observed, outcome); });
    };
    m_services.connector().start(
        { m_services, m_selectedProviderForConnection, m_lastDisconnectedProviderID }, observe);
}

// Example: attempt A times out, so m_connectAttempt is reset. When A later ends with failed, this
// returns true and its message replaces the time-out text.
bool SettingsViewModel::ownsConnectFields(const AccountConnectAttempt* attempt) const
{
    // Only a newer attempt in the field takes the fields away; an ended or cancelled field does not.
    return !m_connectAttempt || m_connectAttempt.get() == attempt;
}

bool SettingsViewModel::hasRunningConnectTasks() const
{
    // connector is checked as a callable before it is invoked.
    return m_services.connector && m_services.connector().hasRunningAttempts();
}

void SettingsViewModel::connectEnded(
    const AccountConnectAttempt* attempt, const AccountConnectAttempt::Outcome& outcome)
{
    using Kind = AccountConnectAttempt::Outcome::Kind;
    const bool owns = ownsConnectFields(attempt);
    const QString name = attempt->provider().displayName();
    switch (outcome.kind) {
    case Kind::notRegistered:
        if (owns)
            setConnectErrorMessage(QStringLiteral("Couldn’t start sign-in for ") + name + u'.');
        break;
    case Kind::userCancelled:
        if (owns && !m_connectErrorMessage)
            setConnectErrorMessage(QStringLiteral("Connection cancelled."));
        break;
    case Kind::failed:
        if (owns)
            setConnectErrorMessage(QStringLiteral("Sign-in failed: ") + outcome.errorDescription);
        break;
    case Kind::notSignedIn:
        if (owns)
            setConnectErrorMessage(QStringLiteral("Sign-in did not complete. Please try again."));
        break;
    case Kind::cancelled:
        break;
    // The connector has already settled the account, so the window follows it even when another
    // attempt owns the fields.
    case Kind::connected:
        if (outcome.settlement)
            accountConnected(*outcome.settlement);
        break;
    }
    if (owns) {
        setConnecting(false);
        m_connectAttempt.reset();
    }
}

void SettingsViewModel::connectTimedOut(const AccountConnectAttempt* attempt)
{
    // Only the current attempt, while connecting, may time out the window. The attempt is not
    // cancelled here; dropping the pointer only frees the fields.
    if (m_connectAttempt.get() != attempt || !m_isConnecting)
        return;
    m_connectAttempt.reset();
    setConnecting(false);
    if (!m_connectErrorMessage)
        setConnectErrorMessage(QStringLiteral("Connection timed out. Please try again."));
}

// Connecting is cleared even when no attempt is held.
void SettingsViewModel::cancelConnect()
{
    logLine(QStringLiteral("cancelConnect called"), LogLevel::Info);
    if (m_connectAttempt) {
        m_connectAttempt->cancel();
        m_connectAttempt.reset();
    }
    setConnecting(false);
}

void SettingsViewModel::setConnectErrorMessage(std::optional<QString> message)
{
    // Equal values emit nothing, which avoids redundant connectionChanged signals.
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
    // The provider is read before the prompt, so the one shown when the user asked is the one
    // disconnected.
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
        // The vault UID is read before sign-out. A failure in either step stops here with only a
        // log line, and nothing is settled.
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
    // Signed out: the account is settled even if the window went meanwhile.
    auto settling = AccountSettlement::settleDisconnect(services, vaultUID);
    const AccountSettlement::Result settled = co_await std::move(settling);
    if (self) {
        self->m_lastDisconnectedProviderID = provider;
        // After a disconnect the window falls back to Google Drive for both the shown provider and
        // the next connection.
        self->m_currentStorageProviderID = StorageProviderIdentifier::googleDrive;
        self->m_selectedProviderForConnection = StorageProviderIdentifier::googleDrive;
        self->showEncryptionStep(settled);
    }
    // Announced even if the window is gone, since the settlement already happened.
    AccountSettlement::announce(services, settled);
    if (self)
        Q_EMIT self->connectionChanged();
    logLine(QStringLiteral("Disconnected from ") + name, LogLevel::Info);
}

} // namespace tarnwick
