#include "app/shell/about_view_model.h"

#include "app/services/app_properties.h"
#include "app/services/backup_constants.h"
#include "app/services/notifications/update_manager.h"
#include "app/services/run_environment.h"
#include "app/shell/icon_set.h"

#include <QDesktopServices>
#include <QTextStream>
#include <QUrl>

namespace tarnwick {

AboutViewModel::AboutViewModel(QObject* parent)
    : QObject(parent)
{
    if (!isRunningForPreviews()) {
        connect(&UpdateManager::shared(), &UpdateManager::updateCheckFinished, this,
            [this](int, const QString& message, const QUrl&) {
                m_updateMessage = message;
                Q_EMIT updateMessageChanged();
            });
    }
}

QString AboutViewModel::versionLine()
{
    const QString version
        = AppProperties::string(QString::fromLatin1(AppProperties::shortVersionKey)).value_or(QStringLiteral("1.0"));
    const QString build
        = AppProperties::string(QString::fromLatin1(AppProperties::buildVersionKey)).value_or(QStringLiteral("1"));
    return QStringLiteral("Version %1 (Build %2)").arg(version, build);
}

QString AboutViewModel::copyright()
{
    return AppProperties::string(QString::fromLatin1(copyrightKey)).value_or(defaultCopyright);
}

void AboutViewModel::openAcknowledgements()
{
    const QUrl url(BackupConstants::acknowledgementsURL());
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

void AboutViewModel::openLicenseAgreement()
{
    const QUrl url(BackupConstants::termsURL());
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

void AboutViewModel::checkForUpdates()
{
    if (isRunningForPreviews())
        return;
    UpdateManager::shared().checkForUpdates();
}

void AboutViewModel::iconAppeared()
{
    if (IconSet::glyph(QStringLiteral("AppIcon")).isEmpty())
        QTextStream(stdout) << "AboutView: AppIcon missing" << Qt::endl;
}

} // namespace tarnwick
