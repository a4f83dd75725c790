#include "app/services/notifications/app_notification_names.h"

namespace tarnwick {

const QString& AppNotificationNames::performFullBackupRequested()
{
    static const QString name = QStringLiteral("com.quorvane.Tarnwick.performFullBackupRequested");
    return name;
}

const QString& AppNotificationNames::backupCoordinatorDidFinishHeadlessBackup()
{
    static const QString name = QStringLiteral("com.quorvane.Tarnwick.backupCoordinatorDidFinishHeadlessBackup");
    return name;
}

const QString& AppNotificationNames::uploadManagerDidReconcilePersistedUploads()
{
    static const QString name = QStringLiteral("UploadManagerDidReconcilePersistedUploads");
    return name;
}

const QString& AppNotificationNames::appInitialShellDidBecomeReady()
{
    static const QString name = QStringLiteral("com.quorvane.Tarnwick.appInitialShellDidBecomeReady");
    return name;
}

} // namespace tarnwick
