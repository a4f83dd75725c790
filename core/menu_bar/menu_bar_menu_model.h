#pragma once

#include "core/menu_bar/menu_bar_report_row.h"

#include <QList>
#include <QString>

namespace tarnwick {

// The content of the status-item menu, the same in both programs; each renders it itself.
struct MenuBarMenuModel {
    QString schedulerStatusLine;
    QString lastBackupLine;
    QString nextBackupLine;
    // What went wrong in the newest backup run when it came after the last good one; empty otherwise. Choosing it
    // opens that run's activity detail (the report's id).
    QString lastBackupFailureLine;
    QString lastBackupFailureReportID;
    // At most 5, in the order of the reports given.
    QList<MenuBarReportRow> reportRows;
    // True exactly when reportRows is not empty.
    bool showsOpenReports = false;

    bool operator==(const MenuBarMenuModel&) const = default;
};

} // namespace tarnwick
