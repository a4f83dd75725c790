#include "app/services/preferences/box_upload_settings.h"

#include "app/services/backup_constants.h"
#include "app/services/preferences/upload_tunable.h"
#include "core/platform/shared_defaults.h"

#include <limits>

namespace tarnwick {

namespace {
qint64 stored(QLatin1String key)
{
    return BackupConstants::sharedDefaults().integerValue(key);
}
void store(QLatin1String key, qint64 value)
{
    BackupConstants::sharedDefaults().setValue(key, value);
}
int toInt(qint64 value)
{
    return static_cast<int>(std::min<qint64>(value, std::numeric_limits<int>::max()));
}
} // namespace

int BoxUploadSettings::maxConcurrentUploads()
{
    return toInt(upload_tunable::read(stored(maxConcurrentUploadsKey), 4, 1, 10));
}

void BoxUploadSettings::setMaxConcurrentUploads(int value)
{
    store(maxConcurrentUploadsKey, upload_tunable::clamp(value, 1, 10));
}

int BoxUploadSettings::errorRecoveryAttempts()
{
    return toInt(upload_tunable::read(stored(errorRecoveryAttemptsKey), 5, 1, std::numeric_limits<qint64>::max()));
}

void BoxUploadSettings::setErrorRecoveryAttempts(int value)
{
    store(errorRecoveryAttemptsKey, upload_tunable::clamp(value, 1, 20));
}

int BoxUploadSettings::largeFileThresholdMB()
{
    return toInt(upload_tunable::read(stored(largeFileThresholdMBKey), 50, 20, 100));
}

void BoxUploadSettings::setLargeFileThresholdMB(int value)
{
    store(largeFileThresholdMBKey, upload_tunable::clamp(value, 20, 100));
}

int BoxUploadSettings::memoryBufferMB()
{
    return toInt(upload_tunable::member<qint64>(stored(memoryBufferMBKey), { 5, 10, 20 }, 10));
}

void BoxUploadSettings::setMemoryBufferMB(int value)
{
    store(memoryBufferMBKey, upload_tunable::member<qint64>(value, { 5, 10, 20 }, 10));
}

} // namespace tarnwick
