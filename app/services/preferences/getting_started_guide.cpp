#include "app/services/preferences/getting_started_guide.h"

#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"

#include <QDesktopServices>
#include <QUrl>

namespace tarnwick {

bool GettingStartedGuide::isAvailable()
{
    return BackupConstants::hasWebsite();
}

void GettingStartedGuide::open()
{
    if (!isAvailable()) {
        AppLogger::log(
            QStringLiteral("[GettingStartedGuide] No product web site is configured; there is no guide to open."),
            LogLevel::Warn);
        return;
    }
    const QUrl url(BackupConstants::gettingStartedURL(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    const bool opened = QDesktopServices::openUrl(url);
    AppLogger::log(QStringLiteral("[GettingStartedGuide] Opened ") + url.toString(QUrl::FullyEncoded)
            + QStringLiteral(" success=") + (opened ? QStringLiteral("true") : QStringLiteral("false")),
        LogLevel::Info);
}

} // namespace tarnwick
