/*
 * Maps a report's display severity to the badge's symbol name, colour name and title. Warnings
 * split in two: if the restore-access formatting finds every item skipped in the report's notes,
 * the badge asks for restore access; otherwise it shows a partial failure.
 */
#include "app/reports/report_status_badge.h"

#include "core/reports/restore_access_report_formatting.h"

namespace tarnwick {

StatusBadgeAppearance StatusBadgeAppearance::of(const BackupReport& report)
{
    const ReportDisplaySeverity severity = ReportDisplaySeverities::severity(report);
    switch (severity) {
    case ReportDisplaySeverity::success:
        return { severity, QStringLiteral("checkmark.circle.fill"), QStringLiteral("successGreen"),
            QStringLiteral("Success") };
    case ReportDisplaySeverity::warning:
        if (RestoreAccessReportFormatting::isAllSkipped(report.notes()))
            return { severity, QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("orange"),
                QStringLiteral("Restore access required") };
        return { severity, QStringLiteral("questionmark.circle.fill"), QStringLiteral("orange"),
            QStringLiteral("Partial failure") };
    case ReportDisplaySeverity::error:
        // The error case falls through to the return below, which also serves any severity value
        // outside the three cases.
        break;
    }
    return { ReportDisplaySeverity::error, QStringLiteral("xmark.octagon.fill"), QStringLiteral("red"),
        QStringLiteral("Failed") };
}

} // namespace tarnwick
