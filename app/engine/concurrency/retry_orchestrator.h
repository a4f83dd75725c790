#pragma once

#include "app/engine/interfaces/provider_error_classifier.h"
#include "app/engine/interfaces/provider_retry_policy.h"
#include "app/services/network/network_flow_breaker.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace tarnwick {

// Runs one operation (one file's upload) with a provider's error classifier and retry policy, waiting out the
// process-wide network cool-down before every attempt. What comes out of a failed run is always a TarnwickError:
// the operation's own when it is permanent or an authentication failure, else one built from it.
class RetryOrchestrator {
public:
    // Called before each retry with its number (the first retry is 1) and the failure that caused it.
    using RetryCallback = std::function<QCoro::Task<void>(int retryNumber, std::exception_ptr error)>;

    RetryOrchestrator(std::shared_ptr<ProviderErrorClassifier> classifier, std::shared_ptr<ProviderRetryPolicy> policy);

    template <typename T> QCoro::Task<T> execute(RetryCallback onRetry, std::function<QCoro::Task<T>()> operation);

private:
    // After a failed attempt: throws what ends the run, or answers the wait before retry number `retryNumber`.
    std::chrono::milliseconds delayBeforeRetry(std::exception_ptr failure, int retryNumber) const;
    QCoro::Task<void> prepareRetry(
        RetryCallback onRetry, int retryNumber, std::exception_ptr failure, std::chrono::milliseconds delay);

    std::shared_ptr<ProviderErrorClassifier> m_classifier;
    std::shared_ptr<ProviderRetryPolicy> m_policy;
};

template <typename T>
QCoro::Task<T> RetryOrchestrator::execute(RetryCallback onRetry, std::function<QCoro::Task<T>()> operation)
{
    int attempt = 0;
    for (;;) {
        std::exception_ptr failure;
        try {
            // Nothing cancels a run yet: the cool-down wait always ends by time.
            auto cooldown = NetworkFlowBreaker::shared().waitIfCoolingDown(CancellationToken());
            co_await std::move(cooldown);
            auto run = operation();
            if constexpr (std::is_void_v<T>) {
                co_await std::move(run);
                co_return;
            } else {
                T result = co_await std::move(run);
                co_return result;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        const int retryNumber = attempt + 1;
        const std::chrono::milliseconds delay = delayBeforeRetry(failure, retryNumber);
        auto preparation = prepareRetry(onRetry, retryNumber, failure, delay);
        co_await std::move(preparation);
        attempt = retryNumber;
    }
}

} // namespace tarnwick
