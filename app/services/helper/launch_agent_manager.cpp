#include "app/services/helper/launch_agent_manager.h"

#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tarnwick {

QString LaunchAgentManager::label()
{
    return BackupConstants::mainAppBundleIdentifier() + QStringLiteral(".backup");
}

std::optional<QString> LaunchAgentManager::plistURL() const
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return std::nullopt;
    const QString folder = config + QStringLiteral("/tarnwick/LaunchAgents");
    QDir().mkpath(folder);
    return folder + u'/' + label() + QStringLiteral(".plist");
}

std::optional<QString> LaunchAgentManager::legacyPlistURL() const
{
    const std::optional<QString> path = plistURL();
    if (!path || !QFileInfo::exists(*path))
        return std::nullopt;
    return path;
}

void LaunchAgentManager::removeLegacyLaunchAgent() const
{
    const std::optional<QString> path = legacyPlistURL();
    if (!path)
        return;
    QFile file(*path);
    if (file.exists() && !file.remove())
        throw LaunchAgentError(1, QStringLiteral("Could not remove the legacy launch agent: ") + file.errorString());
    AppLogger::log(QStringLiteral("[LaunchAgentManager] Removed legacy Launch Agent plist."), LogLevel::Info);
}

} // namespace tarnwick
