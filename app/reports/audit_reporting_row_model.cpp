#include "app/reports/audit_reporting_row_model.h"

#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_job_runner.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/reports/audit_generation_phase.h"
#include "app/services/theme/date_formatting.h"
#include "core/clock.h"
#include "core/platform/notification_center.h"

namespace tarnwick {

namespace {

// Whole days from one moment to another as the calendar counts them: a day is only whole once its clock time has
// come round again.
qint64 wholeDaysBetween(const QDateTime& from, const QDateTime& to)
{
    const QDateTime localFrom = from.toLocalTime();
    const QDateTime localTo = to.toLocalTime();
    qint64 days = localFrom.date().daysTo(localTo.date());
    if (days > 0 && localTo.time() < localFrom.time())
        --days;
    return days;
}

} // namespace

QString AuditReportingRowModel::description()
{
    return QStringLiteral(
        "Generate audit reports for backup content identified by Tarnwick.\n\nFull audits can take hours or days for "
        "large libraries. You can close the app while an audit runs; progress is saved and resumes automatically "
        "when this computer is awake and online.\n\nBackups will pause any active audit and resume once the backup "
        "completes.\n\nTo schedule automatic reports, enable Audit Reporting here, then set the report frequency and "
        "time in Scheduler.");
}

AuditReportingRowModel::Services AuditReportingRowModel::Services::live()
{
    Services services;
    services.store = &BackupAuditReportStore::shared();
    services.startJob = [](const QString& label) { BackupAuditReportJobRunner::startJob(label); };
    services.cancelJob = [] { BackupAuditReportJobRunner::cancelJob(); };
    services.stalePausedJobSince = []() -> std::optional<QDateTime> {
        const std::optional<BackupAuditJobSidecarStore::Job> job
            = BackupAuditJobSidecarStore::stalePausedJob(staleAfterDays, BackupAuditReportStore::shared());
        if (!job)
            return std::nullopt;
        return job->state.lastCheckpointAt.value_or(job->state.startedAt);
    };
    services.now = [] { return Clock::shared().now(); };
    services.dateFormat = [] { return dateFormatPreference(); };
    return services;
}

AuditReportingRowModel::AuditReportingRowModel(QObject* parent)
    : AuditReportingRowModel(Services::live(), parent)
{
}

AuditReportingRowModel::AuditReportingRowModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_store(m_services.store)
{
    if (m_store)
        connect(m_store, &BackupAuditReportStore::summariesChanged, this, &AuditReportingRowModel::changed);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(AuditReportSettings::generationChangedNotification, this, [this](const QVariantMap&) { refresh(); });
    center.observe(AuditReportSettings::settingsChangedNotification, this, [this](const QVariantMap&) { refresh(); });
    m_pollTimer.setInterval(m_services.pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &AuditReportingRowModel::refresh);
    m_pollTimer.start();
    refresh();
}

void AuditReportingRowModel::refresh()
{
    m_enabled = AuditReportSettings::isEnabled();
    m_generationInProgress = AuditReportSettings::generationInProgress();
    m_generationPhase = currentAuditGenerationPhase(m_services.now());
    m_deferredReason = AuditReportSettings::lastDeferredReason();
    Q_EMIT changed();
}

void AuditReportingRowModel::setEnabled(bool enabled)
{
    m_enabled = enabled;
    AuditReportSettings::setEnabled(enabled);
    NotificationCenter::defaultCenter().post(AuditReportSettings::settingsChangedNotification);
    Q_EMIT changed();
}

void AuditReportingRowModel::setDateFormatKey(const QString& key)
{
    if (key == m_dateFormatKey)
        return;
    m_dateFormatKey = key;
    Q_EMIT changed();
}

QString AuditReportingRowModel::lastGeneratedText() const
{
    if (!m_store)
        return QString();
    for (const BackupAuditReportSummary& summary : m_store->summaries()) {
        if (summary.status != BackupAuditReportStatus::failed)
            return makeDateFormatter(m_dateFormatKey.isEmpty() ? m_services.dateFormat() : m_dateFormatKey)
                .format(summary.reportCompletedAt);
    }
    return QString();
}

QString AuditReportingRowModel::staleJobWarningText() const
{
    const std::optional<QDateTime> since = m_services.stalePausedJobSince();
    if (!since)
        return QString();
    const qint64 days = wholeDaysBetween(*since, m_services.now());
    const qint64 named = days < staleAfterDays + 1 ? staleAfterDays : days;
    return QStringLiteral("An audit report has been paused for more than ") + QString::number(named)
        + QStringLiteral(" days. Open Audit or select \"Generate Report Now\" in Settings to resume or cancel it.");
}

QString AuditReportingRowModel::statusText() const
{
    if (m_generationInProgress && m_generationPhase)
        return *m_generationPhase;
    return m_deferredReason.value_or(QString());
}

bool AuditReportingRowModel::statusIsDeferral() const
{
    return !(m_generationInProgress && m_generationPhase) && m_deferredReason.has_value();
}

void AuditReportingRowModel::generateReportNow()
{
    m_services.startJob(AuditReportSettings::frequency().label());
}

void AuditReportingRowModel::cancel()
{
    m_services.cancelJob();
}

} // namespace tarnwick
