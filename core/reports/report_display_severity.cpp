#include "core/reports/report_display_severity.h"

#include "core/reports/restore_access_report_formatting.h"

namespace tarnwick {

ReportDisplaySeverity ReportDisplaySeverities::severity(const BackupReport& report)
{
    const bool needsRestoreAccess = RestoreAccessReportFormatting::needsRestoreAccess(report.notes());
    if (report.failedFileCount() >= 1 && !needsRestoreAccess && report.uploadedFileCount() >= 1)
        return ReportDisplaySeverity::warning;
    if (RestoreAccessReportFormatting::isAllSkipped(report.notes()))
        return ReportDisplaySeverity::warning;
    if (needsRestoreAccess && report.success())
        return ReportDisplaySeverity::warning;
    return report.success() ? ReportDisplaySeverity::success : ReportDisplaySeverity::error;
}

std::optional<ReportDisplaySeverity> ReportDisplaySeverities::worstUnviewed(const QList<BackupReport>& reports)
{
    std::optional<ReportDisplaySeverity> worst;
    for (const BackupReport& report : reports) {
        if (report.viewed())
            continue;
        const ReportDisplaySeverity current = severity(report);
        if (!worst || current > *worst)
            worst = current;
    }
    return worst;
}

} // namespace tarnwick
