#pragma once

#include "app/audit/records/backup_audit_report.h"
#include "app/reports/audit_reports_services.h"
#include "app/reports/report_screen_services.h"
#include "app/services/messages/window_overlay.h"
#include "core/reports/backup_report.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace tarnwick::test {

// The toasts, links and overlay of the report screens, recorded.
struct ReportScreenRecorder {
    ReportScreenServices services();
    // A save panel that answers `chosenPath` (none: cancelled) and remembers the name it offered.
    AuditReportsServices auditServices();

    QStringList toasts;
    QList<QUrl> opened;
    QString dateFormat = QStringLiteral("YMD");
    WindowOverlay overlay;
    std::optional<QString> chosenPath;
    // While set, the save panel stays open.
    std::shared_ptr<bool> panelHeld = std::make_shared<bool>(false);
    QStringList offeredNames;
    QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
};

// An activity report of a backup run.
BackupReport activityReport(qint64 uploaded, qint64 failed = 0, bool viewed = false,
    std::optional<QString> notes = std::nullopt, std::optional<ReportKind> kind = ReportKind::backup,
    QStringList failedFiles = {});

// A finished audit report with one folder of `files` files of two versions each.
BackupAuditReport auditReport(const QString& id, const QDateTime& completedAt, int files = 2,
    BackupAuditReportStatus status = BackupAuditReportStatus::completed, bool viewed = false);

// Root ignores folder permissions. This takes away that override (and the owner override) from the calling thread
// and the threads it starts later, so that a read-only folder is read-only for it too. False when it cannot.
bool holdRootToFilePermissions();

} // namespace tarnwick::test
