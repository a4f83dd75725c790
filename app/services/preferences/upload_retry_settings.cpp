#include "app/services/preferences/upload_retry_settings.h"

#include "app/services/backup_constants.h"
#include "core/platform/shared_defaults.h"

namespace tarnwick {

namespace {

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

double UploadRetrySettings::uploadBaseRetryDelay()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(uploadBaseRetryDelayKey);
    return isNumber(stored) ? stored.toDouble() : 0.5;
}

int UploadRetrySettings::maxUploadRetries()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(maxUploadRetriesKey);
    return isNumber(stored) ? static_cast<int>(stored.toLongLong()) : 6;
}

} // namespace tarnwick
