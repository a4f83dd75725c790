#pragma once

#include "core/reports/backup_report.h"

#include <QList>

#include <optional>

namespace tarnwick {

// How an activity report is shown: a success, a warning (partial failure, folders needing their access restored)
// or an error. Ordered, so the largest is the worst.
enum class ReportDisplaySeverity { success, warning, error };

class ReportDisplaySeverities {
public:
    ReportDisplaySeverities() = delete;

    static ReportDisplaySeverity severity(const BackupReport& report);
    // The worst severity among the reports not yet viewed; nullopt when every report was viewed.
    static std::optional<ReportDisplaySeverity> worstUnviewed(const QList<BackupReport>& reports);
};

} // namespace tarnwick
