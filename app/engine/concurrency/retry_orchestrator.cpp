#include "app/engine/concurrency/retry_orchestrator.h"

#include "app/engine/errors/tarnwick_error.h"
#include "core/error.h"
#include "core/sleeper.h"

#include <cmath>

namespace tarnwick {

namespace {

std::chrono::milliseconds fromSeconds(double seconds)
{
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    // About 292 million years: far beyond any wait anyone asks for.
    constexpr double longest = 9.2e15;
    return std::chrono::milliseconds(static_cast<qint64>(std::min(seconds * 1000.0, longest)));
}

} // namespace

RetryOrchestrator::RetryOrchestrator(
    std::shared_ptr<ProviderErrorClassifier> classifier, std::shared_ptr<ProviderRetryPolicy> policy)
    : m_classifier(std::move(classifier))
    , m_policy(std::move(policy))
{
}

std::chrono::milliseconds RetryOrchestrator::delayBeforeRetry(std::exception_ptr failure, int retryNumber) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const TarnwickError& error) {
        if (m_classifier->isPermanentFailure(error) || m_classifier->isAuthFailure(error))
            throw;
    } catch (...) {
    }

    // Something that is not a std::exception is classified as an unknown error that wraps it.
    std::exception_ptr classified = failure;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception&) {
    } catch (...) {
        classified = std::make_exception_ptr(Error(QStringLiteral("Unknown"), 0, describeException(failure), failure));
    }

    try {
        std::rethrow_exception(classified);
    } catch (const std::exception& error) {
        if (m_classifier->isPermanentFailure(error))
            throw TarnwickError::permanentFailure(m_classifier->message(error), m_classifier->httpStatus(error));
        if (m_classifier->isAuthFailure(error))
            throw TarnwickError::authFailure(m_classifier->message(error));
        if (!m_policy->shouldRetry(error, retryNumber))
            throw TarnwickError::retryableFailure(m_classifier->message(error), m_classifier->httpStatus(error));
        double seconds = m_policy->delay(retryNumber);
        // A server that said when to come back is not asked again sooner.
        if (const auto* known = dynamic_cast<const TarnwickError*>(&error)) {
            if (const std::optional<double> retryAfter = known->retryAfter();
                retryAfter && std::isfinite(*retryAfter) && *retryAfter > seconds)
                seconds = *retryAfter;
        }
        return fromSeconds(seconds);
    }
    return std::chrono::milliseconds(0);
}

QCoro::Task<void> RetryOrchestrator::prepareRetry(
    RetryCallback onRetry, int retryNumber, std::exception_ptr failure, std::chrono::milliseconds delay)
{
    if (onRetry) {
        auto callback = onRetry(retryNumber, failure);
        co_await std::move(callback);
    }
    co_await Sleeper::shared().sleep(delay);
}

} // namespace tarnwick
