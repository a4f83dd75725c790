#include "app/providers/box/box_retry_policy.h"

#include "app/services/backup_constants.h"
#include "app/services/preferences/box_upload_settings.h"
#include "core/platform/shared_defaults.h"
#include "core/retry/retry_policy.h"

namespace tarnwick {

double BoxRetryPolicy::baseRetryDelay()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(QStringLiteral("app.uploadBaseRetryDelay"));
    bool ok = false;
    const double seconds = stored.toDouble(&ok);
    const bool isNumber = stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::Bool;
    return ok && isNumber ? seconds : 0.5;
}

double BoxRetryPolicy::delay(int attempt) const
{
    return RetryPolicy::delay(attempt, baseRetryDelay(), maximumDelay, RetryPolicy::uniformJitter(0.0, 0.5));
}

bool BoxRetryPolicy::shouldRetry(const std::exception&, int attempt) const
{
    return attempt <= BoxUploadSettings::errorRecoveryAttempts();
}

} // namespace tarnwick
