#include "app/reports/audit_csv_export.h"

#include "app/audit/export/audit_report_csv.h"
#include "app/audit/records/backup_audit_report.h"

#include <QSaveFile>

namespace tarnwick {

bool AuditCsvExport::write(const BackupAuditReport& report, const QString& path)
{
    const QByteArray bytes = AuditReportCSV::make(report);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QString AuditCsvExport::fileName(const BackupAuditReport& report)
{
    return QStringLiteral("Tarnwick-Audit-") + report.reportCompletedAt.toLocalTime().toString(u"yyyy-MM-dd")
        + QStringLiteral(".csv");
}

} // namespace tarnwick
