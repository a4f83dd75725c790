#pragma once

#include "core/reports/backup_report.h"
#include "core/reports/report_display_severity.h"

#include <QString>

namespace tarnwick {

// The small icon that stands for an activity report's severity: its symbol, the palette colour it is drawn in
// ("successGreen", "orange" or "red") and the label read to assistive technology.
struct StatusBadgeAppearance {
    ReportDisplaySeverity severity;
    QString symbol;
    QString color;
    QString accessibilityLabel;

    static StatusBadgeAppearance of(const BackupReport& report);
};

} // namespace tarnwick
