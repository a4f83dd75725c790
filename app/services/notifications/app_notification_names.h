#pragma once

#include <QString>

namespace tarnwick {

// In-process notification names that posters and observers across the application agree on.
class AppNotificationNames {
public:
    AppNotificationNames() = delete;

    static const QString& performFullBackupRequested();
    static const QString& backupCoordinatorDidFinishHeadlessBackup();
    static const QString& uploadManagerDidReconcilePersistedUploads();
    static const QString& appInitialShellDidBecomeReady();
};

} // namespace tarnwick
