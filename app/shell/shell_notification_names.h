#pragma once

#include "core/reports/report_detail_request.h"

#include <QString>

namespace tarnwick {

// The shell's in-process notification names, posted on the default notification centre without user information.
class ShellNotificationNames {
public:
    ShellNotificationNames() = delete;

    static inline const QString showAboutWindow = QStringLiteral("showAboutWindow");
    static inline const QString showSettingsTab = QStringLiteral("showSettingsTab");
    static inline const QString showReportsTab = ReportDetailRequest::notificationName;
    static inline const QString menuBarIconPreferenceDidChange = QStringLiteral("menuBarIconPreferenceDidChange");
    static inline const QString runScheduledBackupInForeground = QStringLiteral("runScheduledBackupInForeground");
    static inline const QString showCleanUninstallDialog = QStringLiteral("showCleanUninstallDialog");

    // Posted by the backup lock when it is released.
    static inline const QString backupProcessDidFinish = QStringLiteral("backupProcessDidFinish");
    // Posted by the audit report settings when a control changes.
    static inline const QString auditReportsSettingsChanged
        = QStringLiteral("com.quorvane.Tarnwick.auditReportsSettingsChanged");
};

} // namespace tarnwick
