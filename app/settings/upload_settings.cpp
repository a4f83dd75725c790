#include "app/settings/upload_settings.h"

#include "app/services/backup_constants.h"
#include "app/services/preferences/upload_retry_settings.h"
#include "app/services/preferences/upload_tunable.h"
#include "core/platform/shared_defaults.h"

#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

int readInteger(QLatin1String key, int fallback)
{
    const QVariant stored = BackupConstants::sharedDefaults().value(key);
    if (!upload_tunable::isNumber(stored))
        return fallback;
    const double value = stored.toDouble();
    // A number beyond int's range (written by hand) reads as the nearest one int holds.
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(stored.toLongLong());
}

void writeInteger(QLatin1String key, int value, int low, int high)
{
    BackupConstants::sharedDefaults().setValue(key, qint64(std::clamp(value, low, high)));
}

} // namespace

int UploadSettings::chunkSizeKB()
{
    return readInteger(chunkSizeKBKey, 256);
}

void UploadSettings::setChunkSizeKB(int value)
{
    writeInteger(chunkSizeKBKey, value, 32, 10240);
}

// The upload paths read the two retry values through UploadRetrySettings; this is the same reading.
int UploadSettings::maxUploadRetries()
{
    return UploadRetrySettings::maxUploadRetries();
}

void UploadSettings::setMaxUploadRetries(int value)
{
    writeInteger(maxUploadRetriesKey, value, 0, 20);
}

double UploadSettings::uploadBaseRetryDelay()
{
    return UploadRetrySettings::uploadBaseRetryDelay();
}

void UploadSettings::setUploadBaseRetryDelay(double value)
{
    const double stored = std::isnan(value) || value < 0 ? 0.0 : value;
    BackupConstants::sharedDefaults().setValue(uploadBaseRetryDelayKey, stored);
}

int UploadSettings::maxConcurrentPerHost()
{
    return readInteger(maxConcurrentPerHostKey, 4);
}

void UploadSettings::setMaxConcurrentPerHost(int value)
{
    writeInteger(maxConcurrentPerHostKey, value, 1, 64);
}

int UploadSettings::revisionRetentionKeepRecent()
{
    return readInteger(revisionRetentionKeepRecentKey, 3);
}

void UploadSettings::setRevisionRetentionKeepRecent(int value)
{
    writeInteger(revisionRetentionKeepRecentKey, value, 0, 100);
}

} // namespace tarnwick
