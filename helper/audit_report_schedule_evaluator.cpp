#include "helper/audit_report_schedule_evaluator.h"

#include "app/services/backup_constants.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/audit_job_folder.h"
#include "helper/app_logger.h"
#include "helper/backup_schedule_due_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::helper {

bool AuditReportScheduleEvaluator::isDue(const QDateTime& now, const SharedDefaults& defaults, bool catchUp,
    const QTimeZone& calendar, const AuditDueCheck& schedule)
{
    const bool due = schedule.isDue(now, defaults, catchUp, calendar);
    if (due && catchUp) {
        const std::optional<QDateTime> slot = schedule.dueSlot(now, defaults, calendar);
        if (slot && slot->secsTo(now) >= onTimeWindowSeconds) {
            AppLogger::log(QStringLiteral("[Helper] Missed audit at ") + BackupScheduleDueCheck::slotDescription(*slot)
                    + QStringLiteral(". Catch Up enabled -> Running."),
                AppLogger::info);
        }
    }
    return due;
}

std::optional<QString> AuditReportScheduleEvaluator::inProgressDirectory()
{
    return AuditJobFolder::inProgressDirectory();
}

bool AuditReportScheduleEvaluator::hasResumableJob()
{
    const std::optional<QString> directory = inProgressDirectory();
    if (!directory)
        return false;
    // Hidden entries are left out; a missing directory lists nothing.
    const QFileInfoList jobs = QDir(*directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& job : jobs) {
        QFile file(job.filePath() + u'/' + AuditJobFolder::jobFileName);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A file caught half written does not parse and counts as no job for this check.
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        const QJsonValue phase = document.object().value(AuditJobFolder::phaseKey);
        if (phase.isString() && AuditJobFolder::isResumablePhase(phase.toString()))
            return true;
    }
    return false;
}

void AuditReportScheduleEvaluator::clearStaleGenerationState(SharedDefaults& defaults)
{
    if (!defaults.boolValue(BackupConstants::auditReportsGenerationInProgressKey) || hasResumableJob())
        return;
    defaults.apply({ { QString(BackupConstants::auditReportsGenerationInProgressKey), false } },
        { QString(BackupConstants::auditReportsGenerationPhaseKey),
            QString(BackupConstants::auditReportsGenerationRevisionDoneKey),
            QString(BackupConstants::auditReportsGenerationRevisionTotalKey),
            QString(BackupConstants::auditReportsGenerationLastProgressAtKey) });
}

bool isAuditScheduleEnabled(const SharedDefaults& defaults)
{
    if (!defaults.boolValue(BackupConstants::auditReportsEnabledKey))
        return false;
    const QString frequency = defaults.stringValue(BackupConstants::auditReportsFrequencyKey);
    return !frequency.isNull() && frequency != u"none";
}

bool shouldResumeAuditReport(SharedDefaults& defaults, const std::function<bool()>& isApplicationRunning)
{
    if (!defaults.boolValue(BackupConstants::auditReportsEnabledKey))
        return false;
    if (!AuditReportScheduleEvaluator::hasResumableJob()) {
        AuditReportScheduleEvaluator::clearStaleGenerationState(defaults);
        return false;
    }
    // A running application resumes its own jobs.
    if (isApplicationRunning())
        return false;
    // Marked before the launch, so that the next checks do not start a scheduled job beside the resumed one.
    if (!defaults.boolValue(BackupConstants::auditReportsGenerationInProgressKey))
        defaults.setValue(BackupConstants::auditReportsGenerationInProgressKey, true);
    return true;
}

} // namespace tarnwick::helper
