#pragma once

#include "core/cancellation_token.h"

#include <QCoroTask>

#include <chrono>

namespace tarnwick {

// Waiting between attempts goes through a sleeper so tests can run retry loops without real time passing.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;
    // Like sleep(), but ends at once, without an error, when `cancellation` is cancelled.
    virtual QCoro::Task<void> sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation);

    static Sleeper& shared();
    static void setSharedForTesting(Sleeper* sleeper);
};

class TimerSleeper final : public Sleeper {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    QCoro::Task<void> sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation) override;
};

} // namespace tarnwick
