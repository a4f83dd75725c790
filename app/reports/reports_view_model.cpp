#include "app/reports/reports_view_model.h"

#include "app/reports/activity_report_presentation.h"
#include "app/reports/report_link.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/report_detail_request.h"
#include "core/reports/reports_store.h"

#include <QTimer>

namespace tarnwick {

ReportsViewModel::ReportsViewModel(QObject* parent)
    : ReportsViewModel(&ReportsStore::shared(), ReportScreenServices::live(), parent)
{
}

ReportsViewModel::ReportsViewModel(ReportsStore* store, ReportScreenServices services, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_services(std::move(services))
    , m_dateFormat(m_services.dateFormat())
{
    // Delivered through the event loop, the first list too.
    connect(store, &ReportsStore::reportsChanged, this, &ReportsViewModel::mirror, Qt::QueuedConnection);
    QTimer::singleShot(0, this, &ReportsViewModel::mirror);
    NotificationCenter::defaultCenter().observe(
        ReportDetailRequest::notificationName, this, [this](const QVariantMap& userInfo) {
            if (const std::optional<QString> reportID = ReportDetailRequest::reportID(userInfo))
                Q_EMIT detailRequested(*reportID);
        });
    if (m_services.followsPreferenceChanges) {
        NotificationCenter::defaultCenter().observe(
            SharedDefaults::didChangeNotification, this, [this](const QVariantMap&) { refreshDateFormat(); });
    }
}

WindowOverlay* ReportsViewModel::overlay() const
{
    return m_services.overlay;
}

void ReportsViewModel::mirror()
{
    if (!m_store)
        return;
    m_reports = m_store->reports();
    Q_EMIT reportsChanged();
}

void ReportsViewModel::refreshDateFormat()
{
    const QString format = m_services.dateFormat();
    if (format == m_dateFormat)
        return;
    m_dateFormat = format;
    Q_EMIT dateFormatChanged();
    Q_EMIT reportsChanged();
}

QVariantList ReportsViewModel::rows() const
{
    QVariantList rows;
    rows.reserve(m_reports.size());
    for (const BackupReport& report : m_reports)
        rows.append(ActivityReportPresentation::row(report, m_dateFormat));
    return rows;
}

QString ReportsViewModel::firstReportID() const
{
    return m_reports.isEmpty() ? QString() : m_reports.first().id().toString(QUuid::WithoutBraces);
}

const BackupReport* ReportsViewModel::find(const QString& reportID) const
{
    const QUuid id = QUuid::fromString(reportID);
    if (id.isNull())
        return nullptr;
    for (const BackupReport& report : m_reports) {
        if (report.id() == id)
            return &report;
    }
    return nullptr;
}

void ReportsViewModel::markViewed(const QString& reportID)
{
    const BackupReport* report = find(reportID);
    if (!report || report->viewed())
        return;
    const QUuid id = report->id();
    QTimer::singleShot(0, this, [this, id] {
        if (m_store)
            m_store->setViewed(id, true);
    });
}

void ReportsViewModel::markAllViewed()
{
    if (m_store)
        m_store->markAllViewed();
}

void ReportsViewModel::clearActivity()
{
    if (m_store && m_store->clearAll())
        m_services.showToast(QStringLiteral("Backup activity cleared"), true, 2.0);
    else
        m_services.showToast(QStringLiteral("Failed to clear backup activity"), false, 2.5);
}

QVariantMap ReportsViewModel::detail(const QString& reportID) const
{
    const BackupReport* report = find(reportID);
    return report ? ActivityReportPresentation::detail(*report, m_dateFormat) : QVariantMap();
}

bool ReportsViewModel::openExportLink(const QString& reportID)
{
    const BackupReport* report = find(reportID);
    if (!report || !report->notes())
        return false;
    const std::optional<QUrl> link = firstLink(*report->notes());
    if (!link)
        return false;
    m_services.openURL(*link);
    return true;
}

} // namespace tarnwick
