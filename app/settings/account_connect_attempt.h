#pragma once

#include "app/settings/account_settlement.h"
#include "app/settings/settings_services.h"
#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace tarnwick {

// One attempt to connect a cloud account: the provider's interactive sign-in (a browser page, often) with a
// deadline and, once it succeeded, the account settled (AccountSettlement) and announced. It lives as long as its
// work, not as long as the screen that started it: a user who leaves Settings and finishes the sign-in in the browser
// is connected all the same. A cancelled or timed-out attempt gives the provider's sign-in up, which then ends at
// once and keeps nothing, and settles nothing; a sign-in that had already kept its tokens when it was given up has
// happened, and is settled as connected. Main thread only.
class AccountConnectAttempt : public QObject {
    Q_OBJECT
public:
    // The user's time in the browser: a password, a second factor and a slow page, for every provider alike.
    static constexpr std::chrono::seconds timeout = std::chrono::minutes(10);

    struct Outcome {
        enum class Kind { notRegistered, failed, userCancelled, cancelled, notSignedIn, connected };
        Kind kind = Kind::cancelled;
        // The sign-in's error, for failed.
        QString errorDescription;
        // For connected: the account's vault, when the provider knows it, and what the settlement did.
        std::optional<QString> vault;
        std::optional<AccountSettlement::Result> settlement;

        static Outcome of(Kind kind, QString errorDescription = {})
        {
            Outcome outcome;
            outcome.kind = kind;
            outcome.errorDescription = std::move(errorDescription);
            return outcome;
        }
    };

    AccountConnectAttempt(SettingsServices services, StorageProviderIdentifier provider,
        std::optional<StorageProviderIdentifier> lastDisconnected);

    StorageProviderIdentifier provider() const { return m_provider; }
    // Ends the time-out and gives up the provider's sign-in, at whatever step it is; too late for a sign-in that has
    // kept its tokens, which ends connected.
    void cancel();

    // The sign-in and the time-out, each holding the attempt until it ends.
    static QCoro::Task<void> run(std::shared_ptr<AccountConnectAttempt> attempt);
    static QCoro::Task<void> runTimeout(std::shared_ptr<AccountConnectAttempt> attempt);

Q_SIGNALS:
    // The deadline passed first: the attempt is cancelled.
    void timedOut();
    // Every attempt ends once, whatever became of it; a connected one after its account was written and before it
    // is announced.
    void ended(const tarnwick::AccountConnectAttempt::Outcome& outcome);

private:
    QCoro::Task<Outcome> signIn();
    Outcome failed(std::exception_ptr error) const;
    AccountSettlement::Change changeFor(const std::optional<QString>& vault);
    void giveUpSignIn();

    SettingsServices m_services;
    StorageProviderIdentifier m_provider;
    std::optional<StorageProviderIdentifier> m_lastDisconnected;
    // Read when the attempt starts: a Google sign-in makes its own vault active before it returns.
    StorageProviderIdentifier m_previous;
    // The provider whose sign-in is under way, until it returns.
    std::shared_ptr<AuthProvider> m_signingIn;
    // The provider took the give-up: what its sign-in still returns settles nothing.
    bool m_givenUp = false;
    CancellationToken m_timeoutCancellation;
};

} // namespace tarnwick
