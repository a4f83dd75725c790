#pragma once

#include "core/menu_bar/menu_bar_menu_model.h"
#include "core/menu_bar/menu_bar_menu_style.h"
#include "core/reports/backup_report.h"

#include <QList>

namespace tarnwick {

class SharedDefaults;

// Builds the status-item menu content from the schedule preferences and the activity reports (newest first).
class MenuBarMenuModelBuilder {
public:
    static constexpr qsizetype maxReportRows = 5;

    static MenuBarMenuModel build(
        const SharedDefaults& defaults, const QList<BackupReport>& reports, MenuBarMenuStyle style);

    // "Last backup: " + when the active account's last good backup run ended (LastBackupText); "Last backup: Never"
    // without one.
    static QString lastBackupLine(const SharedDefaults& defaults, const QList<BackupReport>& reports);
    // "Next backup: " + the next scheduled date, or "Next backup: —".
    static QString nextBackupLine(const SharedDefaults& defaults);
    static QString reportRowTitle(const BackupReport& report);
};

} // namespace tarnwick
