#include "core/launch_agent/launch_agent_helper.h"

#include "core/file_system_error.h"
#include "core/launch_agent/launch_agent_helper_error.h"
#include "core/launch_agent/property_list_xml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace tarnwick {

QVariantMap LaunchAgentHelper::makePlist(const QString& label, std::optional<qint64> startInterval,
    const std::optional<QVariantMap>& calendarInterval, bool runAtLoad, const QStringList& programArguments)
{
    QVariantMap plist;
    plist.insert(QStringLiteral("Label"), label);
    plist.insert(QStringLiteral("ProgramArguments"), programArguments);
    plist.insert(QStringLiteral("RunAtLoad"), runAtLoad);
    if (startInterval)
        plist.insert(QStringLiteral("StartInterval"), QVariant::fromValue(*startInterval));
    if (calendarInterval)
        plist.insert(QStringLiteral("StartCalendarInterval"), *calendarInterval);
    return plist;
}

void LaunchAgentHelper::writePlist(const QVariantMap& plist, const QString& filePath)
{
    const QByteArray bytes = PropertyListXml::serialize(plist);
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), filePath);
    file.write(bytes);
    if (!file.commit())
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), filePath);
}

QString LaunchAgentHelper::write(
    const QVariantMap& plist, const QString& directory, const std::optional<QString>& fileName)
{
    QString name;
    if (fileName) {
        name = *fileName;
    } else {
        const QVariant label = plist.value(QStringLiteral("Label"));
        name = (label.typeId() == QMetaType::QString ? label.toString() : defaultLabel) + fileSuffix;
    }
    const QString path = QDir(directory).filePath(name);
    writePlist(plist, path);
    return path;
}

QVariantMap LaunchAgentHelper::readPlist(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::fromDevice(file, QStringLiteral("read"), filePath);
    const QVariant root = PropertyListXml::parse(file.readAll());
    if (root.typeId() != QMetaType::QVariantMap)
        throw LaunchAgentHelperError::invalidPlist();
    return root.toMap();
}

void LaunchAgentHelper::remove(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        errno = ENOENT;
        throw FileSystemError::fromErrno(QStringLiteral("remove"), path);
    }
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir(path).removeRecursively())
            throw FileSystemError(EIO, QStringLiteral("Could not remove \"%1\"").arg(path));
        return;
    }
    QFile file(path);
    if (!file.remove())
        throw FileSystemError::fromDevice(file, QStringLiteral("remove"), path);
}

} // namespace tarnwick
