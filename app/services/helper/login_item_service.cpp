#include "app/services/helper/login_item_service.h"

#include "app/services/app_logger.h"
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
#include <thread>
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

// Whether `pid` is a live process of this user running `executable` (canonical path). A process that has exited
// but was not yet reaped no longer has an executable, so it does not count.
bool runsExecutable(qint64 pid, const QString& executable)
{
    if (executable.isEmpty())
        return false;
    const QString directory = QStringLiteral("/proc/") + QString::number(pid);
    struct stat info { };
    if (::stat(QFile::encodeName(directory).constData(), &info) != 0 || info.st_uid != ::getuid())
        return false;
    return stripDeleted(QFile::symLinkTarget(directory + QStringLiteral("/exe"))) == executable;
}

// After SIGKILL a process is gone within moments unless the kernel holds it in uninterruptible I/O.
constexpr std::chrono::milliseconds killTimeout { 2000 };
constexpr std::chrono::milliseconds exitPollInterval { 20 };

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
            LoginItemError::notFound, QStringLiteral("The program of the autostart entry was not found: ") + m_executablePath);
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
    const QList<qint64> running = runningInstances();
    if (running.isEmpty())
        return;
    const QList<qint64> stuck = signalAndWait(running, SIGTERM, m_stopTimeout);
    if (stuck.isEmpty())
        return;
    AppLogger::log(QStringLiteral("[LoginItem] %1 did not stop within %2 ms of SIGTERM; killing it")
                       .arg(m_displayName)
                       .arg(m_stopTimeout.count()),
        LogLevel::Warn);
    if (!signalAndWait(stuck, SIGKILL, killTimeout).isEmpty())
        AppLogger::log(
            QStringLiteral("[LoginItem] %1 is still running after SIGKILL").arg(m_displayName), LogLevel::Error);
}

QList<qint64> LoginItemService::signalAndWait(
    const QList<qint64>& pids, int signal, std::chrono::milliseconds timeout) const
{
    const QString executable = QFileInfo(m_executablePath).canonicalFilePath();
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QList<qint64> remaining = pids;
    for (;;) {
        remaining.removeIf([&executable](qint64 pid) { return !runsExecutable(pid, executable); });
        if (remaining.isEmpty() || std::chrono::steady_clock::now() >= deadline)
            return remaining;
        // Unregistering blocks by design; DefaultLoginItemManager runs it on a worker thread.
        std::this_thread::sleep_for(exitPollInterval);
    }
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
        if (isNumber && pid != self && runsExecutable(pid, wanted))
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
