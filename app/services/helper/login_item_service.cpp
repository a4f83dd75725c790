#include "app/services/helper/login_item_service.h"

#include "app/services/backup_constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// An Exec argument as the desktop entry format wants it: quoted when needed, then escaped for the file.
QString execArgument(const QString& path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString argument = path;
    argument.replace(u'%', QStringLiteral("%%"));
    if (needsQuotes) {
        QString quoted;
        for (QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = u'"' + quoted + u'"';
    }
    // The key file format escapes backslashes once more.
    argument.replace(u'\\', QStringLiteral("\\\\"));
    return argument;
}

QString stripDeleted(QString target)
{
    static const QString suffix = QStringLiteral(" (deleted)");
    if (target.endsWith(suffix))
        target.chop(suffix.size());
    return target;
}

} // namespace

LoginItemService::LoginItemService(QString identifier, QString executablePath, QString displayName)
    : m_identifier(std::move(identifier))
    , m_executablePath(std::move(executablePath))
    , m_displayName(std::move(displayName))
{
}

LoginItemService LoginItemService::forIdentifier(const QString& identifier)
{
    if (identifier == BackupConstants::helperAppBundleIdentifier()) {
        const QString directory
            = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
        return LoginItemService(
            identifier, directory + QStringLiteral("/tarnwick-helper"), QStringLiteral("Tarnwick Helper"));
    }
    return LoginItemService(identifier, QString(), identifier);
}

QString LoginItemService::autostartFile() const
{
    QString name = m_identifier;
    // Desktop file names follow the reverse-DNS form without hyphens.
    name.replace(u'-', u'.');
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + name + QStringLiteral(".desktop");
}

bool LoginItemService::executableExists() const
{
    return !m_executablePath.isEmpty() && QFileInfo(m_executablePath).isExecutable();
}

LoginItemService::Status LoginItemService::status() const
{
    if (!executableExists())
        return Status::notFound;
    const QString file = autostartFile();
    if (!QFileInfo::exists(file))
        return Status::notRegistered;
    QSettings entry(file, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    const bool hidden = entry.value(QStringLiteral("Hidden")).toString() == u"true";
    const bool disabled = entry.value(QStringLiteral("X-GNOME-Autostart-enabled")).toString() == u"false";
    return hidden || disabled ? Status::notRegistered : Status::enabled;
}

void LoginItemService::registerService() const
{
    if (!executableExists())
        throw LoginItemError(
            LoginItemError::notFound, QStringLiteral("The login item program was not found: ") + m_executablePath);
    const QString file = autostartFile();
    QDir().mkpath(QFileInfo(file).path());
    QSaveFile entry(file);
    if (!entry.open(QIODevice::WriteOnly)) {
        throw LoginItemError(
            LoginItemError::writeFailed, QStringLiteral("Could not write the autostart entry: ") + entry.errorString());
    }
    const QString contents = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + m_displayName
        + QStringLiteral("\nExec=") + execArgument(m_executablePath)
        + QStringLiteral("\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    entry.write(contents.toUtf8());
    if (!entry.commit()) {
        throw LoginItemError(
            LoginItemError::writeFailed, QStringLiteral("Could not write the autostart entry: ") + entry.errorString());
    }
    // As at login: the program runs from now on.
    if (runningInstances().isEmpty())
        QProcess::startDetached(m_executablePath, {});
}

void LoginItemService::unregisterService() const
{
    const QString file = autostartFile();
    if (QFileInfo::exists(file) && !QFile::remove(file))
        throw LoginItemError(
            LoginItemError::removeFailed, QStringLiteral("Could not remove the autostart entry ") + file);
    for (qint64 pid : runningInstances())
        ::kill(static_cast<pid_t>(pid), SIGTERM);
}

QList<qint64> LoginItemService::runningInstances() const
{
    QList<qint64> found;
    if (m_executablePath.isEmpty())
        return found;
    const QString wanted = QFileInfo(m_executablePath).canonicalFilePath();
    if (wanted.isEmpty())
        return found;
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber || pid == self)
            continue;
        const QString directory = QStringLiteral("/proc/") + entry;
        struct stat info { };
        if (::stat(QFile::encodeName(directory).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        if (stripDeleted(QFile::symLinkTarget(directory + QStringLiteral("/exe"))) == wanted)
            found.append(pid);
    }
    return found;
}

bool LoginItemService::setRegistered(bool enabled) const
{
    try {
        if (enabled)
            registerService();
        else
            unregisterService();
        return true;
    } catch (const LoginItemError&) {
        return false;
    }
}

} // namespace tarnwick
