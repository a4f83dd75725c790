// The export of a backup folder to the visible part of Google Drive by a server-side copy.

#include "app/restore/restore_view_model.h"

#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/app_logger.h"
#include "app/services/messages/global_message_manager.h"
#include "core/reports/backup_report.h"
#include "core/reports/reports_store.h"

#include <QUrl>
#include <QUuid>

namespace tarnwick {

namespace {

const QString driveFileScope = QStringLiteral("https://www.googleapis.com/auth/drive.file");
const QString driveFolderAddress = QStringLiteral("https://drive.google.com/drive/folders/");

bool isInsufficientScope(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DriveAPIError& failure) {
        return failure.errorCase() == DriveAPIError::Case::insufficientScope;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<void> RestoreViewModel::exportToDrive(CloudNode* node)
{
    setErrorMessage(std::nullopt);
    if (!node)
        co_return;
    if (m_services.isEncryptionEnabled()) {
        setErrorMessage(QStringLiteral("Export is not available when encryption is enabled."));
        co_return;
    }
    if (m_services.activeProvider() != StorageProviderIdentifier::googleDrive) {
        setErrorMessage(QStringLiteral("Export is only available for Google Drive"));
        co_return;
    }
    m_services.messages().show(
        QStringLiteral("Export started — creating copy in Drive. This may take a while."), true, 60);
    const std::shared_ptr<GoogleAuthService> service = m_authService.lock();
    if (!service) {
        setErrorMessage(QStringLiteral("Not signed in"));
        co_return;
    }
    const QString sourceID = node->item().id;
    const QString nodeName = node->item().name;
    const std::shared_ptr<TokenProvider> tokenProvider = m_services.googleTokenProvider(m_authService);

    std::exception_ptr failure;
    try {
        auto copying = m_services.exportFolder(sourceID, tokenProvider);
        const QString folderID = co_await std::move(copying);
        auto finishing = finishExport(folderID, nodeName, QStringLiteral("Failed saving export BackupReport: "));
        co_await std::move(finishing);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isInsufficientScope(failure)) {
        AppLogger::log(QStringLiteral("Server-side copy failed: ") + describeException(failure), LogLevel::Warn);
        failExport();
        co_return;
    }

    AppLogger::log(QStringLiteral("Server-side copy refused due to insufficient scopes"), LogLevel::Warn);
    std::exception_ptr retryFailure;
    try {
        auto consenting = m_services.requestAdditionalScopes(service, { driveFileScope });
        co_await std::move(consenting);
        auto copying = m_services.exportFolder(sourceID, tokenProvider);
        const QString folderID = co_await std::move(copying);
        auto finishing
            = finishExport(folderID, nodeName, QStringLiteral("Failed saving export BackupReport after retry: "));
        co_await std::move(finishing);
        co_return;
    } catch (...) {
        retryFailure = std::current_exception();
    }
    AppLogger::log(
        QStringLiteral("Server-side copy retry after scope grant failed: ") + describeException(retryFailure),
        LogLevel::Warn);
    failExport();
}

QCoro::Task<void> RestoreViewModel::finishExport(QString folderID, QString nodeName, QString reportWarning)
{
    const QString address = driveFolderAddress + folderID;
    m_services.messages().show(QStringLiteral("Exported to Drive"), true, 2);
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid() && !folderID.isEmpty() && !folderID.contains(u'/'))
        m_services.openURL(url);
    try {
        const BackupReport report(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), true, 0, 0, 0, {}, { nodeName },
            QStringLiteral("Exported to Drive: ") + address, false, ReportKind::exportToDrive, address, folderID);
        auto saving = m_services.reports().addAsync(report);
        co_await std::move(saving);
    } catch (...) {
        AppLogger::log(reportWarning + describeCurrentException(), LogLevel::Warn);
    }
}

void RestoreViewModel::failExport()
{
    setErrorMessage(QStringLiteral("Export failed: server-side copy failed. You can download the backup locally from "
                                   "Restore and then upload manually if needed. See Logs for details."));
    m_services.messages().show(QStringLiteral("Export failed: server-side copy failed"), false, 2.5);
    AppLogger::log(QStringLiteral("Export aborted: server-side copy failed; local fallback removed"), LogLevel::Error);
}

} // namespace tarnwick
