#include "app/settings/account_connect_attempt.h"

#include "app/engine/vaults/vault_manager.h"
#include "app/services/app_logger.h"
#include "core/error.h"
#include "core/sleeper.h"

#include <utility>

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

AccountConnectAttempt::AccountConnectAttempt(SettingsServices services, StorageProviderIdentifier provider,
    std::optional<StorageProviderIdentifier> lastDisconnected)
    : m_services(std::move(services))
    , m_provider(provider)
    , m_lastDisconnected(lastDisconnected)
    , m_previous(m_services.activeProvider())
{
}

void AccountConnectAttempt::cancel()
{
    m_timeoutCancellation.cancel();
    giveUpSignIn();
}

void AccountConnectAttempt::giveUpSignIn()
{
    // Taken first: the provider may end the sign-in, and this attempt's wait for it, from within. None once the
    // sign-in has returned: it happened.
    const std::shared_ptr<AuthProvider> auth = std::exchange(m_signingIn, nullptr);
    if (!auth)
        return;
    m_givenUp = auth->cancelSignIn();
    if (!m_givenUp)
        logLine(QStringLiteral("Sign-in for ") + m_provider.displayName()
                + QStringLiteral(" had kept its account when it was given up; connecting it"),
            LogLevel::Info);
}

QCoro::Task<void> AccountConnectAttempt::run(std::shared_ptr<AccountConnectAttempt> attempt)
{
    auto signingIn = attempt->signIn();
    Outcome outcome = co_await std::move(signingIn);
    // The sign-in returned: from here on nothing is left to time out.
    attempt->m_timeoutCancellation.cancel();
    if (outcome.kind == Outcome::Kind::connected) {
        // Settled before anyone hears of it, whether or not a screen still listens.
        auto settling = AccountSettlement::settle(attempt->m_services, attempt->changeFor(outcome.vault));
        outcome.settlement = co_await std::move(settling);
    }
    Q_EMIT attempt->ended(outcome);
    if (outcome.settlement)
        AccountSettlement::announce(attempt->m_services, *outcome.settlement);
}

AccountSettlement::Change AccountConnectAttempt::changeFor(const std::optional<QString>& vault)
{
    // An account whose vault was connected before comes back with its own encryption state.
    const bool reconnected = vault && m_services.vaults().connectedVaultUIDs().contains(*vault);
    return { m_previous, m_provider, vault, reconnected, m_lastDisconnected };
}

QCoro::Task<AccountConnectAttempt::Outcome> AccountConnectAttempt::signIn()
{
    const QString name = m_provider.displayName();
    logLine(QStringLiteral("connectProvider called for provider: ") + name, LogLevel::Debug);
    logLine(QStringLiteral("Getting authProvider for ") + name, LogLevel::Debug);
    const std::shared_ptr<AuthProvider> auth = m_services.authProvider(m_provider);
    if (!auth) {
        logLine(QStringLiteral("AuthProvider not registered for ") + name, LogLevel::Error);
        co_return Outcome::of(Outcome::Kind::notRegistered);
    }
    bool signedIn = false;
    std::optional<QString> vault;
    try {
        logLine(QStringLiteral("Calling signIn() for ") + name, LogLevel::Debug);
        m_signingIn = auth;
        auto signingIn = auth->signIn();
        co_await std::move(signingIn);
        m_signingIn.reset();
        if (!m_givenUp) {
            logLine(QStringLiteral("signIn() completed, checking isSignedIn"), LogLevel::Debug);
            auto checking = auth->isSignedIn();
            signedIn = co_await std::move(checking);
            if (signedIn) {
                auto asking = auth->vaultUID();
                vault = co_await std::move(asking);
            }
        }
    } catch (...) {
        m_signingIn.reset();
        co_return failed(std::current_exception());
    }
    if (m_givenUp) {
        logLine(QStringLiteral("connectProvider task cancelled after signIn()"), LogLevel::Debug);
        co_return Outcome::of(Outcome::Kind::cancelled);
    }
    if (!signedIn) {
        logLine(QStringLiteral("Sign-in completed but not authenticated for ") + name, LogLevel::Error);
        co_return Outcome::of(Outcome::Kind::notSignedIn);
    }
    logLine(QStringLiteral("Successfully connected to ") + name, LogLevel::Info);
    Outcome connected = Outcome::of(Outcome::Kind::connected);
    connected.vault = vault;
    co_return connected;
}

AccountConnectAttempt::Outcome AccountConnectAttempt::failed(std::exception_ptr error) const
{
    const QString name = m_provider.displayName();
    const QString description = describeException(error);
    if (errorCode(error) == AuthProvider::userCancelledErrorCode) {
        logLine(QStringLiteral("User cancelled sign-in for ") + name, LogLevel::Info);
        return Outcome::of(Outcome::Kind::userCancelled);
    }
    logLine(QStringLiteral("connectProvider error: ") + description, LogLevel::Error);
    logLine(QStringLiteral("connectProvider error details: ") + fullDescription(error), LogLevel::Debug);
    return Outcome::of(Outcome::Kind::failed, description);
}

QCoro::Task<void> AccountConnectAttempt::runTimeout(std::shared_ptr<AccountConnectAttempt> attempt)
{
    auto waiting = attempt->m_services.sleeper().sleepCancellable(timeout, attempt->m_timeoutCancellation);
    co_await std::move(waiting);
    if (attempt->m_timeoutCancellation.isCancelled())
        co_return;
    logLine(QStringLiteral("connectProvider timed out after ") + QString::number(timeout.count()) + QStringLiteral("s"),
        LogLevel::Warn);
    // Told first, so that the sign-in's end as given up keeps the time-out's message.
    Q_EMIT attempt->timedOut();
    attempt->giveUpSignIn();
}

} // namespace tarnwick
