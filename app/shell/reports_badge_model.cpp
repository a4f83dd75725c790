#include "app/shell/reports_badge_model.h"

#include "core/reports/report_display_severity.h"
#include "core/reports/reports_store.h"

namespace tarnwick {

ReportsBadgeModel::ReportsBadgeModel(QObject* parent)
    : ReportsBadgeModel(&ReportsStore::shared(), parent)
{
}

ReportsBadgeModel::ReportsBadgeModel(ReportsStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    if (m_store) {
        connect(m_store, &ReportsStore::reportsChanged, this, &ReportsBadgeModel::reload);
        reload();
    }
}

void ReportsBadgeModel::reload()
{
    if (m_store)
        setReports(m_store->reports());
}

void ReportsBadgeModel::setReports(const QList<BackupReport>& reports)
{
    int count = 0;
    for (const BackupReport& report : reports)
        count += report.viewed() ? 0 : 1;
    QString severity;
    if (count > 0) {
        if (const std::optional<ReportDisplaySeverity> worst = ReportDisplaySeverities::worstUnviewed(reports)) {
            switch (*worst) {
            case ReportDisplaySeverity::success:
                severity = QStringLiteral("success");
                break;
            case ReportDisplaySeverity::warning:
                severity = QStringLiteral("warning");
                break;
            case ReportDisplaySeverity::error:
                severity = QStringLiteral("error");
                break;
            }
        }
    }
    if (count == m_count && severity == m_severity)
        return;
    m_count = count;
    m_severity = severity;
    Q_EMIT changed();
}

QString ReportsBadgeModel::text() const
{
    return m_count < 50 ? QString::number(m_count) : QStringLiteral("50+");
}

QString ReportsBadgeModel::accessibilityLabel() const
{
    if (m_severity.isEmpty())
        return QString();
    QString wording;
    if (m_severity == QLatin1String("success"))
        wording = QStringLiteral("unread successful activity reports");
    else if (m_severity == QLatin1String("warning"))
        wording = QStringLiteral("unread activity reports with warnings");
    else
        wording = QStringLiteral("unread activity reports with failures");
    return QString::number(m_count) + u' ' + wording;
}

} // namespace tarnwick
