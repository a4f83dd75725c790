#include "app/reports/audit_reports_services.h"

#include "core/clock.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QUrl>

namespace tarnwick {

namespace {

// The desktop's save panel, started in the home folder with the offered name, for comma-separated text only. Saved
// to a place that is no local file (a chooser may answer any URL), the answer is an empty path, which no write takes.
QCoro::Task<std::optional<QString>> chooseCsvLocation(QString suggestedName)
{
    // Not deleted on close: the wait for `finished` resumes through the event loop on the dialog's behalf, and a
    // dialog deleted by then would take the resumption with it, leaving the export waiting for good.
    QPointer<QFileDialog> dialog = new QFileDialog(
        nullptr, QString(), QDir::homePath() + u'/' + suggestedName, QStringLiteral("Comma-separated values (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const QList<QUrl> chosen = dialog->selectedUrls();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return chosen.isEmpty() ? QString() : chosen.first().toLocalFile();
}

} // namespace

AuditReportsServices AuditReportsServices::live()
{
    AuditReportsServices services;
    services.screen = ReportScreenServices::live();
    services.chooseSaveLocation = &chooseCsvLocation;
    services.now = [] { return Clock::shared().now(); };
    return services;
}

} // namespace tarnwick
