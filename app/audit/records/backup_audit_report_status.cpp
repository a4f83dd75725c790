#include "app/audit/records/backup_audit_report_status.h"

#include "app/audit/records/raw_value_table.h"

namespace tarnwick {

namespace {

constexpr RawValueEntry<BackupAuditReportStatus> statuses[] = {
    { BackupAuditReportStatus::completed, "completed" },
    { BackupAuditReportStatus::partial, "partial" },
    { BackupAuditReportStatus::failed, "failed" },
    { BackupAuditReportStatus::empty, "empty" },
};

} // namespace

QString rawValue(BackupAuditReportStatus status)
{
    return rawValueIn(statuses, status);
}

std::optional<BackupAuditReportStatus> backupAuditReportStatus(const QString& rawValue)
{
    return valueForRawText(statuses, rawValue);
}

} // namespace tarnwick
