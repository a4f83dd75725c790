// Fatal authentication failures of the folder pipeline: the user is asked to sign in again.

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/services/app_logger.h"
#include "app/services/headless_mode.h"
#include "app/services/notifications/notification_helper.h"
#include "core/error.h"
#include "core/storage/token_refresh_helper.h"

#include <QCoreApplication>
#include <QPointer>

namespace tarnwick {

namespace {

bool hasCode403(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.code() == 403;
    } catch (...) {
        return false;
    }
}

} // namespace

bool DriveUploadManager::isHeadlessRun()
{
    // Nobody sees the sheet without the window; once the user has opened it, the sheet asks again.
    return isHeadlessNow();
}

QCoro::Task<void> DriveUploadManager::handleUploadError(std::exception_ptr error)
{
    if (!error)
        co_return;
    const QString text = TokenRefreshHelper::fullDescription(error);
    const bool fatal = TokenRefreshHelper::isUnauthorized(error) || hasCode403(error)
        || text.contains(QStringLiteral("insufficientScope")) || text.contains(QStringLiteral("No access token"));
    if (!fatal || text.contains(QStringLiteral("quotaExceeded")))
        co_return;
    QPointer<DriveUploadManager> manager(this);
    if (isHeadlessRun()) {
        QMetaObject::invokeMethod(
            this,
            [] {
                AppLogger::log(QStringLiteral("[DriveUploadManager] Headless mode detected during fatal auth error. "
                                              "Generating failure report."),
                    LogLevel::Error);
                NotificationHelper::postReauthNotification();
            },
            Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            this,
            [manager] {
                if (manager)
                    manager->setShowReauthModal(true);
            },
            Qt::QueuedConnection);
    }
}

} // namespace tarnwick
