#include "app/services/preferences/upload_retry_settings.h"

#include "app/services/backup_constants.h"
#include "app/services/preferences/upload_tunable.h"
#include "core/platform/shared_defaults.h"

namespace tarnwick {

double UploadRetrySettings::uploadBaseRetryDelay()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(uploadBaseRetryDelayKey);
    return upload_tunable::isNumber(stored) ? stored.toDouble() : 0.5;
}

int UploadRetrySettings::maxUploadRetries()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(maxUploadRetriesKey);
    return upload_tunable::isNumber(stored) ? static_cast<int>(stored.toLongLong()) : 6;
}

} // namespace tarnwick
