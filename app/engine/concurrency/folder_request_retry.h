#pragma once

#include "app/engine/interfaces/provider_error_classifier.h"
#include "app/engine/interfaces/provider_retry_policy.h"
#include "app/services/app_logger.h"
#include "core/error.h"
#include "core/sleeper.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace tarnwick {

// Runs one remote folder request (finding a folder, creating it, or both in one) under the provider's error
// classifier and retry policy, the ones its uploads are retried by: a failure that may pass (a dropped connection, a
// server error) is tried again after the policy's wait, as often as the policy allows. A failure that retrying cannot
// help ends it at once: one the classifier reads as permanent or as an authentication failure at any depth of the
// errors it wraps, or one the driver itself already judged final. The failure that ends it is thrown as it came, so
// callers report the provider's own text. Without a classifier or a policy the request runs once.
class FolderRequestRetry {
public:
    FolderRequestRetry() = delete;

    template <typename T>
    static QCoro::Task<T> run(std::shared_ptr<ProviderErrorClassifier> classifier,
        std::shared_ptr<ProviderRetryPolicy> policy, QString what, std::function<QCoro::Task<T>()> request);

    // Whether a later attempt may succeed where this one failed.
    static bool mayPass(const ProviderErrorClassifier& classifier, std::exception_ptr failure);
    // The policy's wait before retry number `retry` (the first retry is 1), when it allows that retry.
    static std::optional<std::chrono::milliseconds> waitBeforeRetry(
        const ProviderRetryPolicy& policy, std::exception_ptr failure, int retry);
};

template <typename T>
QCoro::Task<T> FolderRequestRetry::run(std::shared_ptr<ProviderErrorClassifier> classifier,
    std::shared_ptr<ProviderRetryPolicy> policy, QString what, std::function<QCoro::Task<T>()> request)
{
    for (int retry = 1;; ++retry) {
        std::exception_ptr failure;
        try {
            auto attempt = request();
            T result = co_await std::move(attempt);
            co_return result;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!classifier || !policy || !mayPass(*classifier, failure))
            std::rethrow_exception(failure);
        const std::optional<std::chrono::milliseconds> wait = waitBeforeRetry(*policy, failure, retry);
        if (!wait)
            std::rethrow_exception(failure);
        AppLogger::log(QStringLiteral("[BackupDriver] Retrying ") + what + QStringLiteral(" (retry ")
                + QString::number(retry) + QStringLiteral(") after: ") + describeException(failure),
            LogLevel::Warn);
        auto waiting = Sleeper::shared().sleep(*wait);
        co_await std::move(waiting);
    }
}

} // namespace tarnwick
