#include "app/reports/audit_reports_services.h"

#include "core/clock.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace tarnwick {

namespace {

// The desktop's save panel, started in the home folder with the offered name, for comma-separated text only.
QCoro::Task<std::optional<QString>> chooseCsvLocation(QString suggestedName)
{
    QPointer<QFileDialog> dialog = new QFileDialog(
        nullptr, QString(), QDir::homePath() + u'/' + suggestedName, QStringLiteral("Comma-separated values (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().first();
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
