#include "app/providers/google_drive/google_drive_retry_policy.h"

#include "app/services/backup_constants.h"
#include "core/platform/shared_defaults.h"
#include "core/retry/retry_policy.h"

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

double GoogleDriveRetryPolicy::baseRetryDelay()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(QStringLiteral("app.uploadBaseRetryDelay"));
    return isNumber(stored) ? stored.toDouble() : 0.5;
}

int GoogleDriveRetryPolicy::maxUploadRetries()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(QStringLiteral("app.maxUploadRetries"));
    return isNumber(stored) ? static_cast<int>(stored.toLongLong()) : 6;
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
