#include "app/shell/app_headless_jobs.h"

#include "app/engine/backup/run_backup_handler.h"
#include "app/shell/app_delegate.h"
#include "app/shell/sign_in_integration.h"

namespace tarnwick {

void AppHeadlessJobs::startHeadlessBackupIfRequested()
{
    RunBackupHandler& handler = RunBackupHandler::shared();
    handler.setHooks({ .isDelegateReady = [] { return AppDelegate::shared() != nullptr; },
        .isRestoringGoogleSignIn =
            [] {
                const AppDelegate* delegate = AppDelegate::shared();
                return delegate && delegate->signIn().isRestoringGoogleSignIn();
            },
        .exit = {},
        .terminate = {} });
    handler.startIfRequested();
}

} // namespace tarnwick
