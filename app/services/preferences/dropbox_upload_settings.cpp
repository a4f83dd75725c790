#include "app/services/preferences/dropbox_upload_settings.h"

#include "app/services/backup_constants.h"
#include "app/services/preferences/upload_tunable.h"
#include "core/platform/shared_defaults.h"

namespace tarnwick {

int DropboxUploadSettings::parallelTransferLimit()
{
    return static_cast<int>(
        upload_tunable::read(BackupConstants::sharedDefaults().integerValue(parallelTransferLimitKey), 10, 1, 30));
}

void DropboxUploadSettings::setParallelTransferLimit(int value)
{
    BackupConstants::sharedDefaults().setValue(parallelTransferLimitKey, upload_tunable::clamp(value, 1, 30));
}

bool DropboxUploadSettings::smallFileOptimization()
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    return !defaults.contains(smallFileOptimizationKey) || defaults.boolValue(smallFileOptimizationKey);
}

void DropboxUploadSettings::setSmallFileOptimization(bool value)
{
    BackupConstants::sharedDefaults().setValue(smallFileOptimizationKey, value);
}

QString DropboxUploadSettings::commitRate()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(commitRateKey);
    return stored.typeId() == QMetaType::QString ? stored.toString() : QStringLiteral("immediate");
}

void DropboxUploadSettings::setCommitRate(const QString& value)
{
    BackupConstants::sharedDefaults().setValue(
        commitRateKey, value == u"batch" ? QStringLiteral("batch") : QStringLiteral("immediate"));
}

QString DropboxUploadSettings::deepIntegrityCheckInterval()
{
    const QString stored = BackupConstants::sharedDefaults().stringValue(deepIntegrityCheckIntervalKey);
    return upload_tunable::member<QString>(stored,
        { QStringLiteral("off"), QStringLiteral("weekly"), QStringLiteral("monthly") }, QStringLiteral("monthly"));
}

void DropboxUploadSettings::setDeepIntegrityCheckInterval(const QString& value)
{
    BackupConstants::sharedDefaults().setValue(deepIntegrityCheckIntervalKey,
        upload_tunable::member<QString>(value,
            { QStringLiteral("off"), QStringLiteral("weekly"), QStringLiteral("monthly") }, QStringLiteral("monthly")));
}

} // namespace tarnwick
