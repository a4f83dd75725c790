#include "app/providers/google_drive/google_drive_retry_policy.h"

#include "app/services/preferences/upload_retry_settings.h"
#include "core/retry/retry_policy.h"

namespace tarnwick {

double GoogleDriveRetryPolicy::baseRetryDelay()
{
    return UploadRetrySettings::uploadBaseRetryDelay();
}

int GoogleDriveRetryPolicy::maxUploadRetries()
{
    return UploadRetrySettings::maxUploadRetries();
}

double GoogleDriveRetryPolicy::delay(int attempt) const
{
    return RetryPolicy::delay(attempt, baseRetryDelay(), maximumDelay, RetryPolicy::uniformJitter(0.0, 0.5));
}

bool GoogleDriveRetryPolicy::shouldRetry(const std::exception&, int attempt) const
{
    return attempt <= maxUploadRetries();
}

} // namespace tarnwick
