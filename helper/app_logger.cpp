#include "helper/app_logger.h"

#include "core/clock.h"
#include "core/platform/container_paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace {

void printLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// One write(2) loop over the whole line; false when the system refused part of it.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* next = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= size_t(written);
    }
    return true;
}

} // namespace

AppLogger::Setup AppLogger::setupForThisProcess()
{
    const QString temporary = ContainerPaths::privateTempDirectory();
    QString base;
    if (const std::optional<QString> container = ContainerPaths::appGroupContainer())
        base = *container;
    else if (const std::optional<QString> support = ContainerPaths::userApplicationSupport())
        base = *support;
    else
        base = temporary;
    return Setup { base + QStringLiteral("/Logs"), QStringLiteral("Tarnwick-Helper"),
        temporary + QStringLiteral("/Tarnwick-Helper-Fallback.log") };
}

AppLogger& AppLogger::shared()
{
    static AppLogger* const instance = new AppLogger(setupForThisProcess());
    return *instance;
}

void AppLogger::log(const QString& message, const QString& level)
{
    if (level == debug)
        return;
    shared().write(message, level);
}

void AppLogger::logError(const QString& message)
{
    log(message, error);
}

QString AppLogger::formatLine(const QDateTime& time, const QString& level, const QString& message)
{
    return u'[' + time.toUTC().toString(Qt::ISODateWithMs) + QStringLiteral("] [") + level + QStringLiteral("] ")
        + message + u'\n';
}

AppLogger::AppLogger(Setup setup)
    : m_setup(std::move(setup))
    , m_queue(QString::fromLatin1(queueLabel))
{
    open();
}

AppLogger::~AppLogger()
{
    m_queue.sync([this] {
        if (m_fd >= 0) {
            ::fsync(m_fd);
            ::close(m_fd);
            m_fd = -1;
        }
    });
}

int AppLogger::openForAppend(const QString& path, QString* error) const
{
    // Never through a link: the file name is fixed, so a link put in its place would redirect the log.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return fd;
}

void AppLogger::open()
{
    QString firstError;
    if (!ContainerPaths::ensurePrivateDirectory(m_setup.logFolder)) {
        firstError = QStringLiteral("cannot create folder %1: %2")
                         .arg(m_setup.logFolder, QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        const QString current = m_setup.logFolder + u'/' + m_setup.baseName + QStringLiteral(".log");
        const QString previous = m_setup.logFolder + u'/' + m_setup.baseName + QStringLiteral(".old.log");
        // One earlier run is kept. When the move fails the current file is simply appended to.
        if (QFileInfo::exists(current)) {
            QFile::remove(previous);
            QFile::rename(current, previous);
        }
        m_fileURL = current;
        m_fd = openForAppend(current, &firstError);
        if (m_fd >= 0) {
            const QString message = QStringLiteral("[AppLogger] initialized log at ") + current;
            printLine(stderr, message);
            write(message, info);
            return;
        }
    }

    // The fallback is never rotated: it keeps what earlier runs wrote there.
    m_fileURL = m_setup.fallbackFile;
    QString secondError;
    ContainerPaths::ensurePrivateDirectory(QFileInfo(m_setup.fallbackFile).path());
    m_fd = openForAppend(m_setup.fallbackFile, &secondError);
    if (m_fd >= 0) {
        const QString message = QStringLiteral("[AppLogger] failed to use Application Support, logging to ")
            + m_setup.fallbackFile + QStringLiteral(": ") + firstError;
        printLine(stderr, message);
        write(message, warn);
        return;
    }
    printLine(stderr, QStringLiteral("[AppLogger] failed to open any log file: ") + secondError);
}

void AppLogger::write(const QString& message, const QString& level)
{
    if (level == debug)
        return;
    QByteArray line = formatLine(Clock::shared().now(), level, message).toUtf8();
    m_queue.async([this, line = std::move(line)] { writeLine(line); });
}

void AppLogger::writeLine(const QByteArray& line)
{
    if (m_fd < 0) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        return;
    }
    // One more attempt, then the line is given up; the helper itself goes on.
    if (!writeAll(m_fd, line))
        writeAll(m_fd, line);
    ::fsync(m_fd);
}

void AppLogger::waitUntilWritten()
{
    m_queue.waitUntilIdle();
}

} // namespace tarnwick::helper
