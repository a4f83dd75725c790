#include "app/providers/dropbox/dropbox_retry_policy.h"

#include "app/services/preferences/upload_retry_settings.h"
#include "core/random_source.h"
#include "core/retry/retry_policy.h"

namespace tarnwick {

double DropboxRetryPolicy::jitter()
{
    // 2^53 + 1 equally likely steps, so that 0.5 itself can be drawn.
    constexpr quint64 steps = (quint64(1) << 53);
    const quint64 drawn = RandomSource::shared().bounded(steps + 1);
    return 0.5 * static_cast<double>(drawn) / static_cast<double>(steps);
}

double DropboxRetryPolicy::delay(int attempt) const
{
    return RetryPolicy::delay(attempt, UploadRetrySettings::uploadBaseRetryDelay(), maximumDelay, &jitter);
}

bool DropboxRetryPolicy::shouldRetry(const std::exception&, int attempt) const
{
    return attempt <= UploadRetrySettings::maxUploadRetries();
}

} // namespace tarnwick
