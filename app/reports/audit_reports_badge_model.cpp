#include "app/reports/audit_reports_badge_model.h"

#include "app/audit/store/backup_audit_report_store.h"

namespace tarnwick {

AuditReportsBadgeModel::AuditReportsBadgeModel(QObject* parent)
    : AuditReportsBadgeModel(&BackupAuditReportStore::shared(), parent)
{
}

AuditReportsBadgeModel::AuditReportsBadgeModel(BackupAuditReportStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    if (store)
        connect(store, &BackupAuditReportStore::summariesChanged, this, &AuditReportsBadgeModel::reload);
    reload();
}

void AuditReportsBadgeModel::reload()
{
    if (m_store)
        setCount(m_store->unviewedCount());
}

void AuditReportsBadgeModel::setCount(int count)
{
    if (count == m_count)
        return;
    m_count = count;
    Q_EMIT changed();
}

QString AuditReportsBadgeModel::text() const
{
    return m_count < 10 ? QString::number(m_count) : QStringLiteral("9+");
}

QString AuditReportsBadgeModel::accessibilityLabel() const
{
    return QString::number(m_count) + QStringLiteral(" unread audit reports");
}

} // namespace tarnwick
