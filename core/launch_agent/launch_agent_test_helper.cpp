#include "core/launch_agent/launch_agent_test_helper.h"

#include "core/core_tarnwick_constants.h"
#include "core/file_system_error.h"
#include "core/launch_agent/launch_agent_helper.h"
#include "core/launch_agent/property_list_xml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>

namespace tarnwick {

QString LaunchAgentTestHelper::filePath(const QString& name, const QString& directory)
{
    return QDir(directory).filePath(name + LaunchAgentHelper::fileSuffix);
}

QString LaunchAgentTestHelper::install(const QString& name, const QStringList& programArguments,
    const QString& directory, bool runAtLoad, std::optional<qint64> startInterval,
    const std::optional<CalendarInterval>& calendarInterval, const QString& homeDirectory)
{
    const QVariantMap plist = LaunchAgentPlist::makePlist(
        name, programArguments, runAtLoad, startInterval, calendarInterval, homeDirectory);
    const QByteArray bytes = PropertyListXml::serialize(plist);
    if (!QDir().mkpath(directory))
        throw FileSystemError(EACCES, QStringLiteral("Could not create the folder \"%1\"").arg(directory));

    const QString path = filePath(name, directory);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), path);
    file.write(bytes);
    if (!file.commit())
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), path);
    if (::chmod(QFile::encodeName(path).constData(), CoreTarnwickConstants::plistFilePermissions) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("set the permissions of"), path);
    return path;
}

bool LaunchAgentTestHelper::remove(const QString& name, const QString& directory)
{
    const QString path = filePath(name, directory);
    if (!QFileInfo::exists(path))
        return false;
    QFile file(path);
    if (!file.remove())
        throw FileSystemError::fromDevice(file, QStringLiteral("remove"), path);
    return true;
}

} // namespace tarnwick
