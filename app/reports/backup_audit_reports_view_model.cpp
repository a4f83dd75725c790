/*
 * Keeps a copy of the store's report summaries for the screen and runs the user's actions against
 * the store. The summaries are copied through the event loop, both at construction and after each
 * store change, never inside the store's own call. A repeating timer reads the job flag and phase
 * from the settings. Export and deletion each hold a report ID while they run, and a request made
 * while one is held is dropped. Export awaits the save location and then the write on a worker
 * thread, and checks a QPointer to itself after each wait.
 */
#include "app/reports/backup_audit_reports_view_model.h"

#include "app/audit/audit_report_wording.h"
#include "app/audit/records/backup_audit_report.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/reports/audit_csv_export.h"
#include "app/reports/audit_generation_phase.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/theme/date_formatting.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick {

namespace {

// Used both when the report cannot be read and when the write fails.
const QString exportFailedText = QStringLiteral("Failed to export audit report");

} // namespace

BackupAuditReportsViewModel::BackupAuditReportsViewModel(QObject* parent)
    : BackupAuditReportsViewModel(&BackupAuditReportStore::shared(), AuditReportsServices::live(), parent)
{
}

BackupAuditReportsViewModel::BackupAuditReportsViewModel(
    BackupAuditReportStore* store, AuditReportsServices services, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_services(std::move(services))
    , m_dateFormat(m_services.screen.dateFormat())
{
    // Queued, so mirror runs from the event loop and never inside the store's own call that
    // emitted the signal.
    connect(store, &BackupAuditReportStore::summariesChanged, this, &BackupAuditReportsViewModel::mirror,
        Qt::QueuedConnection);
    // The first copy also waits for the event loop, so the summaries are empty right after
    // construction.
    QTimer::singleShot(0, this, &BackupAuditReportsViewModel::mirror);
    if (m_services.screen.followsPreferenceChanges) {
        NotificationCenter::defaultCenter().observe(
            SharedDefaults::didChangeNotification, this, [this](const QVariantMap&) { refreshDateFormat(); });
    }
    // Read once at construction, so isGenerating and the phase hold values before the first timer
    // tick.
    refreshGenerationStatus();
    // The interval comes from the services, 2000 ms by default, so tests can shorten it.
    m_settingsTimer.setInterval(m_services.pollInterval);
    connect(&m_settingsTimer, &QTimer::timeout, this, &BackupAuditReportsViewModel::refreshGenerationStatus);
    m_settingsTimer.start();
}

BackupAuditReportsViewModel::~BackupAuditReportsViewModel() = default;

WindowOverlay* BackupAuditReportsViewModel::overlay() const
{
    return m_services.screen.overlay;
}

void BackupAuditReportsViewModel::mirror()
{
    // The store is held through a QPointer. If the store has been destroyed, the last copied list
    // stays as it was.
    if (!m_store)
        return;
    m_summaries = m_store->summaries();
    Q_EMIT summariesChanged();
}

void BackupAuditReportsViewModel::refreshDateFormat()
{
    const QString format = m_services.screen.dateFormat();
    if (format == m_dateFormat)
        return;
    m_dateFormat = format;
    Q_EMIT dateFormatChanged();
    // summariesChanged is emitted too, because every row's dateText is formatted with the new
    // style.
    Q_EMIT summariesChanged();
}

QVariantList BackupAuditReportsViewModel::summaryRows() const
{
    // The rows are rebuilt on every read of the property, so they always use the current format.
    const DateFormatter formatter = makeDateFormatter(m_dateFormat);
    QVariantList rows;
    rows.reserve(m_summaries.size());
    for (const BackupAuditReportSummary& summary : m_summaries) {
        rows.append(QVariantMap {
            { QStringLiteral("id"), summary.id },
            { QStringLiteral("dateText"), formatter.format(summary.reportCompletedAt) },
            { QStringLiteral("isPartial"), summary.status == BackupAuditReportStatus::partial },
            { QStringLiteral("countText"),
                AuditReportWording::filesVersionsCountText(summary.totalFiles, summary.totalVersions) },
            { QStringLiteral("viewed"), summary.viewed },
        });
    }
    return rows;
}

QString BackupAuditReportsViewModel::firstSummaryID() const
{
    return m_summaries.isEmpty() ? QString() : m_summaries.first().id;
}

void BackupAuditReportsViewModel::refreshGenerationStatus()
{
    m_isGenerating = AuditReportSettings::generationInProgress();
    // The phase is derived from the injected clock, so tests control the age shown in the progress
    // text.
    m_generationPhase = currentAuditGenerationPhase(m_services.now());
    // Announced every time, so that the age in the progress text stays current.
    Q_EMIT generationChanged();
}

void BackupAuditReportsViewModel::setExportingReportID(const QString& reportID)
{
    if (reportID == m_exportingReportID)
        return;
    m_exportingReportID = reportID;
    Q_EMIT exportingReportIDChanged();
}

void BackupAuditReportsViewModel::setDeletingReportID(const QString& reportID)
{
    if (reportID == m_deletingReportID)
        return;
    m_deletingReportID = reportID;
    Q_EMIT deletingReportIDChanged();
}

void BackupAuditReportsViewModel::exportCSV(const QString& reportID)
{
    // Returns at once; the coroutine runs on, detached through the exception barrier with these
    // two labels.
    AppExceptionBarrier::detach(exportTask(reportID), QStringLiteral("[BackupAuditReport]"), QStringLiteral("export"));
}

QCoro::Task<void> BackupAuditReportsViewModel::exportTask(QString reportID)
{
    // An empty ID means no export runs. A request made while one runs is dropped without a toast.
    if (!m_exportingReportID.isEmpty() || !m_store)
        co_return;
    std::optional<BackupAuditReport> report = m_store->report(reportID);
    if (!report) {
        m_services.screen.showToast(exportFailedText, false, 2.5);
        co_return;
    }
    // Set before the save panel opens, so a second export is refused while the user is still
    // choosing.
    setExportingReportID(reportID);
    QCoro::Task<void> running = runExport(std::move(*report), reportID);
    co_await std::move(running);
}

QCoro::Task<void> BackupAuditReportsViewModel::runExport(BackupAuditReport report, QString reportID)
{
    // Each resumption checks self; once the model is gone it returns without touching a member,
    // and the exporting ID stays set.
    QPointer<BackupAuditReportsViewModel> self(this);
    QCoro::Task<std::optional<QString>> choosing = m_services.chooseSaveLocation(AuditCsvExport::fileName(report));
    const std::optional<QString> path = co_await std::move(choosing);
    if (!self)
        co_return;
    // A cancelled panel only clears the ID, with no toast.
    if (!path) {
        setExportingReportID(QString());
        co_return;
    }
    // Building and writing a large report takes a while: neither happens on the main thread.
    QFuture<bool> writing = QtConcurrent::run(&AuditCsvExport::write, report, *path);
    const bool written = co_await writing;
    if (!self)
        co_return;
    if (written) {
        // Only a successful write marks the report viewed.
        if (m_store)
            m_store->markViewed(reportID);
        m_services.screen.showToast(QStringLiteral("Audit report exported"), true, 2.0);
    } else {
        m_services.screen.showToast(exportFailedText, false, 2.5);
    }
    // Reached after both outcomes of the write, so the ID is freed for the next export.
    setExportingReportID(QString());
}

void BackupAuditReportsViewModel::deleteReport(const QString& reportID)
{
    // The same one-at-a-time rule as export: while an ID is held, a further request is dropped.
    if (!m_deletingReportID.isEmpty() || !m_store)
        return;
    setDeletingReportID(reportID);
    // Deferred to the next event loop turn, so deletingReportID is announced before the store
    // work. The store is checked again because it may be gone by then.
    QTimer::singleShot(0, this, [this, reportID] {
        try {
            if (m_store)
                m_store->deleteReport(reportID);
        } catch (const Error&) {
            m_services.screen.showToast(QStringLiteral("Failed to delete audit report"), false, 2.5);
        }
        // Cleared whether the deletion succeeded or threw.
        setDeletingReportID(QString());
    });
}

void BackupAuditReportsViewModel::markAllViewed()
{
    if (!m_store)
        return;
    // This walks the local copy. Store signals reach mirror only through the queued connection, so
    // m_summaries cannot change during the loop.
    for (const BackupAuditReportSummary& summary : std::as_const(m_summaries)) {
        if (!summary.viewed)
            m_store->markViewed(summary.id);
    }
}

void BackupAuditReportsViewModel::clearHistory()
{
    try {
        // A missing store is turned into an Error, so it ends in the same failure toast as a
        // failed clear.
        if (!m_store)
            throw Error(QStringLiteral("BackupAuditReport"), 0, QStringLiteral("no store"));
        m_store->clearAll();
        m_services.screen.showToast(QStringLiteral("Audit history cleared"), true, 2.0);
    } catch (const Error&) {
        // What could not be removed stays listed, as it will be at the next start.
        m_services.screen.showToast(QStringLiteral("Failed to clear audit history"), false, 2.5);
    }
}

QString BackupAuditReportsViewModel::deleteMessage(const QString& reportID) const
{
    QString date;
    // If no summary has this ID, the date stays empty. The style is read again from the services
    // here rather than taken from m_dateFormat.
    for (const BackupAuditReportSummary& summary : m_summaries) {
        if (summary.id == reportID)
            date = makeDateFormatter(m_services.screen.dateFormat()).format(summary.reportCompletedAt);
    }
    return QStringLiteral("This will permanently delete the audit report dated ") + date
        + QStringLiteral(". This action cannot be undone.");
}

} // namespace tarnwick
