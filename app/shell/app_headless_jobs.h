#pragma once

#include "app/shell/headless_jobs.h"

namespace tarnwick {

// The headless jobs this program runs: the scheduled backup (RunBackupHandler). The jobs not built in yet keep the
// stand-in's behaviour.
class AppHeadlessJobs : public UnavailableHeadlessJobs {
    Q_OBJECT
public:
    using UnavailableHeadlessJobs::UnavailableHeadlessJobs;

    void startHeadlessBackupIfRequested() override;
};

} // namespace tarnwick
