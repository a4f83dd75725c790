#include "app/audit/jobs/backup_audit_report_generation_error.h"

namespace tarnwick {

namespace {

QString describe(BackupAuditReportGenerationError::Case errorCase)
{
    switch (errorCase) {
    case BackupAuditReportGenerationError::Case::cancelled:
        return QStringLiteral("The audit report was cancelled.");
    case BackupAuditReportGenerationError::Case::timedOut:
        return QStringLiteral("The request timed out.");
    case BackupAuditReportGenerationError::Case::sliceElapsed:
        return QStringLiteral("The time for this audit run is used up.");
    case BackupAuditReportGenerationError::Case::backupInProgress:
        return QStringLiteral("A backup is in progress.");
    }
    return {};
}

} // namespace

BackupAuditReportGenerationError::BackupAuditReportGenerationError(Case errorCase)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), describe(errorCase))
{
}

TaskCancellationError::TaskCancellationError()
    : Error(QString::fromLatin1(domainName), 1, QStringLiteral("The task was cancelled."))
{
}

} // namespace tarnwick
