#pragma once

#include "app/settings/settings_services.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class AccountConnectAttempt;

// Runs the attempts to connect a cloud account, one at a time: a new attempt cancels the one before, even when the
// screen that started it is gone. The process has one (shared()); it outlives every settings screen. Main thread only.
class AccountConnector : public QObject {
    Q_OBJECT
public:
    static AccountConnector& shared();
    explicit AccountConnector(QObject* parent = nullptr);

    struct Request {
        SettingsServices services;
        StorageProviderIdentifier provider;
        // The provider last disconnected, for the settlement's account of the encryption state.
        std::optional<StorageProviderIdentifier> lastDisconnected;
    };

    // Starts connecting; `observe` gets the attempt before it runs, to follow its signals.
    std::shared_ptr<AccountConnectAttempt> start(
        Request request, const std::function<void(const std::shared_ptr<AccountConnectAttempt>&)>& observe = {});
    // Whether an attempt's sign-in or time-out has yet to end (tests wait for them).
    bool hasRunningAttempts() const { return m_running > 0; }

private:
    QCoro::Task<void> counted(QCoro::Task<void> task);

    std::weak_ptr<AccountConnectAttempt> m_latest;
    int m_running = 0;
};

} // namespace tarnwick
