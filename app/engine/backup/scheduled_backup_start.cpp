#include "app/engine/backup/scheduled_backup_start.h"

#include "app/services/backup_constants.h"
#include "core/clock.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/scheduler_preference_keys.h"

namespace tarnwick {

void ScheduledBackupStart::record()
{
    BackupConstants::sharedDefaults().setValue(SchedulerPreferenceKeys::lastRunTimestamp, Clock::shared().now());
}

} // namespace tarnwick
