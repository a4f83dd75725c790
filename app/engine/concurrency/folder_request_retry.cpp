#include "app/engine/concurrency/folder_request_retry.h"

#include "app/engine/errors/tarnwick_error_code.h"

#include <cmath>

namespace tarnwick {

namespace {

// A "Tarnwick" error is the driver's own verdict; all but the generic failed request (400) are final (not signed
// in, authentication failed, a folder that is gone, a local file…).
bool isFinalVerdict(const Error& error)
{
    return error.domain() == QLatin1String(tarnwickErrorDomain) && error.code() != int(TarnwickErrorCode::badRequest);
}

} // namespace

bool FolderRequestRetry::mayPass(const ProviderErrorClassifier& classifier, std::exception_ptr failure)
{
    // Errors nest only a few levels deep; the bound keeps a cycle from looping.
    for (int depth = 0; failure && depth < 16; ++depth) {
        try {
            std::rethrow_exception(failure);
        } catch (const Error& error) {
            if (isFinalVerdict(error) || classifier.isPermanentFailure(error) || classifier.isAuthFailure(error))
                return false;
            failure = error.underlying();
        } catch (const std::exception& error) {
            return !classifier.isPermanentFailure(error) && !classifier.isAuthFailure(error);
        } catch (...) {
            return false;
        }
    }
    return true;
}

std::optional<std::chrono::milliseconds> FolderRequestRetry::waitBeforeRetry(
    const ProviderRetryPolicy& policy, std::exception_ptr failure, int retry)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if (!policy.shouldRetry(error, retry))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    const double seconds = policy.delay(retry);
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<qint64>(std::min(seconds, 3600.0) * 1000.0));
}

} // namespace tarnwick
