#pragma once

namespace tarnwick {

// When the last scheduled backup started, for the scheduler helper's due-check ("scheduler.lastRunTimestamp"). The
// helper asks the running program again at every check until this moves, so it is recorded when, and only when, the
// program takes a scheduled request: the headless run once it holds the backup lock, the backup screen once its run
// decided anything but "busy". A request that meets another backup is not recorded, and is asked for again.
class ScheduledBackupStart {
public:
    ScheduledBackupStart() = delete;

    // Writes the current time to the shared preferences, where the helper's next check reads it.
    static void record();
};

} // namespace tarnwick
