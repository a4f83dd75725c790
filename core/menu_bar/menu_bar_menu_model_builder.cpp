#include "core/menu_bar/menu_bar_menu_model_builder.h"

#include "core/clock.h"
#include "core/menu_bar/last_backup_text.h"
#include "core/menu_bar/menu_bar_ownership.h"
#include "core/menu_bar/menu_date_format.h"
#include "core/reports/restore_access_report_formatting.h"
#include "core/scheduler/backup_folder_selection.h"
#include "core/scheduler/next_backup_date_provider.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include <algorithm>

namespace tarnwick {

namespace {
// " – ": a space, U+2013 EN DASH and a space.
const QString separator = QStringLiteral(" \u2013 ");
} // namespace

MenuBarMenuModel MenuBarMenuModelBuilder::build(
    const SharedDefaults& defaults, const QList<BackupReport>& reports, MenuBarMenuStyle style)
{
    MenuBarMenuModel model;
    const QString mode = MenuBarOwnership::schedulerMode(defaults);
    model.schedulerStatusLine = mode == SchedulerPreferenceKeys::defaultMode
        ? QStringLiteral("Scheduler: Off")
        : QStringLiteral("Scheduler: On (") + mode + u')';
    const LastBackupStatus last = LastBackupText::status(reports, BackupFolderSelection::activeVault(defaults));
    model.lastBackupLine = QStringLiteral("Last backup: ") + LastBackupText::text(last.lastSucceeded);
    model.lastBackupFailureLine = LastBackupText::failureText(last);
    if (last.failedRun)
        model.lastBackupFailureReportID = last.failedRun->id().toString(QUuid::WithoutBraces);
    model.nextBackupLine = nextBackupLine(defaults);
    if (style == MenuBarMenuStyle::interactive) {
        for (qsizetype i = 0; i < reports.size() && i < maxReportRows; ++i)
            model.reportRows.append(MenuBarReportRow { reportRowTitle(reports[i]) });
    }
    model.showsOpenReports = !model.reportRows.isEmpty();
    return model;
}

QString MenuBarMenuModelBuilder::lastBackupLine(const SharedDefaults& defaults, const QList<BackupReport>& reports)
{
    return build(defaults, reports, MenuBarMenuStyle::background).lastBackupLine;
}

QString MenuBarMenuModelBuilder::nextBackupLine(const SharedDefaults& defaults)
{
    const std::optional<QDateTime> next = NextBackupDateProvider::nextBackupDate(defaults);
    if (!next)
        return QStringLiteral("Next backup: \u2014");
    return QStringLiteral("Next backup: ") + MenuDateFormat::mediumDateShortTime(*next);
}

QString MenuBarMenuModelBuilder::reportRowTitle(const BackupReport& report)
{
    const QString date = MenuDateFormat::relativeShortDateTime(report.createdAt(), Clock::shared().now());
    if (report.kind() == ReportKind::exportToDrive)
        return date + separator + QStringLiteral("Exported");
    if (report.kind() == ReportKind::deletion)
        return date + separator + QStringLiteral("Deleted");

    if (std::optional<QString> decorated = RestoreAccessReportFormatting::decoratedTitle(report, date))
        return *decorated;
    const qint64 uploaded = report.uploadedFileCount();
    const qint64 unchanged = report.unchangedFileCount();
    const qint64 failed = report.failedFileCount();
    if (failed >= 1) {
        return date + separator + QString::number(uploaded) + QStringLiteral(" uploaded, ") + QString::number(failed)
            + QStringLiteral(" failed");
    }
    if (uploaded >= 1 || unchanged >= 1) {
        QString title = date + separator + QString::number(uploaded) + QStringLiteral(" uploaded");
        if (unchanged >= 1)
            title += QStringLiteral(", ") + QString::number(unchanged) + QStringLiteral(" unchanged");
        return title;
    }
    return date + separator + QStringLiteral("Backup");
}

} // namespace tarnwick
