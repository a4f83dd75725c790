#include "app/providers/google_drive/drive_upload_config.h"

#include "app/engine/concurrency/adaptive_runtime_policy.h"
#include "app/providers/google_drive/google_drive_retry_policy.h"
#include "app/services/backup_constants.h"
#include "core/platform/shared_defaults.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {

DriveUploadConfig DriveUploadConfig::make(
    qint64 chunkSize, qint64 maxRetries, double baseRetryDelay, qint64 maxConcurrentPerHost)
{
    DriveUploadConfig config;
    config.chunkSize = std::clamp(chunkSize, chunkGranularity, maxChunkSize) / chunkGranularity * chunkGranularity;
    config.maxRetries = static_cast<int>(std::clamp<qint64>(maxRetries, 0, std::numeric_limits<int>::max()));
    config.baseRetryDelay = (std::isnan(baseRetryDelay) || baseRetryDelay < 0) ? 0.0 : baseRetryDelay;
    config.maxConcurrentPerHost
        = static_cast<int>(std::clamp<qint64>(maxConcurrentPerHost, 1, std::numeric_limits<int>::max()));
    return config;
}

DriveUploadConfig DriveUploadConfig::fromKilobytes(
    qint64 chunkSizeKB, qint64 maxRetries, double baseRetryDelay, qint64 maxConcurrentPerHost)
{
    // A size in KiB too large to count in bytes is simply the largest chunk.
    const qint64 bytes = chunkSizeKB > maxChunkSize / 1024 ? maxChunkSize : std::max<qint64>(chunkSizeKB, 0) * 1024;
    return make(bytes, maxRetries, baseRetryDelay, maxConcurrentPerHost);
}

qint64 DriveUploadConfig::storedMaxConcurrentPerHost()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(QStringLiteral("app.maxConcurrentPerHost"));
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return BackupConstants::sharedDefaults().integerValue(QStringLiteral("app.maxConcurrentPerHost"));
    default:
        return 4;
    }
}

DriveUploadConfig DriveUploadConfig::fromSettings()
{
    return fromKilobytes(AdaptiveRuntimePolicy::storedChunkSizeKB(), GoogleDriveRetryPolicy::maxUploadRetries(),
        GoogleDriveRetryPolicy::baseRetryDelay(), storedMaxConcurrentPerHost());
}

} // namespace tarnwick
