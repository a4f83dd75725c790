#include "app/services/app_logger.h"

#include "app/services/headless_mode.h"
#include "app/services/log_redactor.h"
#include "app/services/run_environment.h"
#include "core/clock.h"
#include "core/platform/container_paths.h"
#include "core/write_fully.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tarnwick {

namespace {

std::atomic<AppLogger::Program> currentProgram { AppLogger::Program::Application };
std::atomic<AppLogger*> sharedLogger { nullptr };

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void printToStandardError(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString hideHome(const QString& text, const QString& home)
{
    if (home.size() < 2)
        return text;
    QString hidden = text;
    hidden.replace(home, QStringLiteral("~"));
    return hidden;
}

} // namespace

void AppLogger::setProgramIdentity(Program program)
{
    currentProgram.store(program);
}

AppLogger::Program AppLogger::programIdentity()
{
    return currentProgram.load();
}

AppLogger::Setup AppLogger::setupForThisProcess()
{
    Setup setup;
    const QString temporary = ContainerPaths::privateTempDirectory();
    setup.fallbackFile = temporary + QStringLiteral("/Tarnwick.log");
    setup.previewFile = temporary + QStringLiteral("/Tarnwick-preview.log");
    if (isRunningForPreviews()) {
        setup.forPreviews = true;
        return setup;
    }
    setup.userHomePath = ContainerPaths::realHomeDirectory();

    QString base;
    if (const auto container = ContainerPaths::appGroupContainer())
        base = *container;
    else if (const auto support = ContainerPaths::userApplicationSupport())
        base = *support;
    else
        base = temporary;
    setup.logFolder = base + QStringLiteral("/Logs");

    const QStringList arguments = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    if (programIdentity() == Program::Helper)
        setup.baseName = QStringLiteral("Tarnwick-Helper");
    else if (arguments.contains(QStringLiteral("--run-backup")) || isHeadlessMode.load())
        setup.baseName = QStringLiteral("Tarnwick-Headless");
    else
        setup.baseName = QStringLiteral("Tarnwick");
    return setup;
}

AppLogger& AppLogger::shared()
{
    static AppLogger* instance = [] {
        auto* logger = new AppLogger(setupForThisProcess());
        sharedLogger.store(logger);
        // The shared logger is never destroyed, so nothing else would write out the lines still queued when the
        // process ends.
        std::atexit([] { sharedLogger.load()->flush(); });
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QObject::connect(
                application, &QCoreApplication::aboutToQuit, application, [logger] { logger->flush(); },
                Qt::DirectConnection);
        }
        return logger;
    }();
    return *instance;
}

void AppLogger::log(const QString& message, LogLevel level)
{
    if (level == LogLevel::Debug)
        return;
    shared().write(message, levelText(level));
}

QString AppLogger::levelText(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("DEBUG");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warn:
        return QStringLiteral("WARN");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO");
}

QString AppLogger::formatLine(const QDateTime& time, const QString& level, const QString& message)
{
    return u'[' + time.toUTC().toString(Qt::ISODateWithMs) + QStringLiteral("] [") + level + QStringLiteral("] ")
        + message + u'\n';
}

AppLogger::AppLogger(Setup setup)
    : m_setup(std::move(setup))
{
    if (m_setup.forPreviews) {
        m_fileURL = m_setup.previewFile;
        m_setup.userHomePath.clear();
        printToStandardError(QStringLiteral("[AppLogger] running in Xcode previews, using stdout/stderr-only logging"));
    } else {
        openLogFile();
    }
    m_writer = std::thread([this] { run(); });
}

AppLogger::~AppLogger()
{
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    if (m_fd >= 0) {
        ::fsync(m_fd);
        ::close(m_fd);
    }
}

bool AppLogger::openForAppend(const QString& path, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, systemError(errno));
        return false;
    }
    m_fd = fd;
    return true;
}

void AppLogger::openLogFile()
{
    QString error;
    if (!ContainerPaths::ensurePrivateDirectory(m_setup.logFolder)) {
        error = QStringLiteral("cannot create folder %1: %2").arg(m_setup.logFolder, systemError(errno));
    } else {
        const QString current = m_setup.logFolder + u'/' + m_setup.baseName + QStringLiteral(".log");
        const QString earlier = m_setup.logFolder + u'/' + m_setup.baseName + QStringLiteral(".old.log");
        // One earlier generation is kept; failures here only mean the old file is appended to.
        if (QFileInfo::exists(current)) {
            QFile::remove(earlier);
            QFile::rename(current, earlier);
        }
        m_fileURL = current;
        if (openForAppend(current, &error)) {
            const QString shown = current.startsWith(m_setup.userHomePath) && !m_setup.userHomePath.isEmpty()
                ? hideHome(current, m_setup.userHomePath)
                : current;
            const QString message = QStringLiteral("[AppLogger] initialized log at ") + shown;
            printToStandardError(message);
            write(message, levelText(LogLevel::Info));
            return;
        }
    }

    m_fileURL = m_setup.fallbackFile;
    QString fallbackError;
    ContainerPaths::ensurePrivateDirectory(QFileInfo(m_setup.fallbackFile).path());
    if (openForAppend(m_setup.fallbackFile, &fallbackError)) {
        const QString message = QStringLiteral("[AppLogger] failed to use Application Support, logging to ")
            + m_setup.fallbackFile + QStringLiteral(": ") + error;
        printToStandardError(message);
        write(message, levelText(LogLevel::Warn));
        return;
    }
    printToStandardError(QStringLiteral("[AppLogger] failed to open any log file: ") + fallbackError);
}

void AppLogger::write(const QString& message, const QString& level)
{
    if (level == u"DEBUG")
        return;
    const QString text = hideHome(LogRedactor::redact(message), m_setup.userHomePath);
    Job job { formatLine(Clock::shared().now(), level, text).toUtf8() };
    {
        std::lock_guard guard(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    // An error is often the last thing a failing process says: it is on disk before the caller goes on.
    if (level == u"ERROR")
        flush();
}

void AppLogger::flush()
{
    std::promise<void> flushed;
    std::future<void> done = flushed.get_future();
    {
        std::lock_guard guard(m_mutex);
        m_jobs.push_back(Job { {}, &flushed });
    }
    m_wake.notify_one();
    done.wait();
}

void AppLogger::writeBytes(const QByteArray& bytes)
{
    if (m_fd < 0) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
        return;
    }
    // One retry; after that the line is lost but the process goes on.
    if (!writeFully(m_fd, bytes))
        writeFully(m_fd, bytes);
}

void AppLogger::run()
{
    pthread_setname_np(pthread_self(), "AppLogger");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty() && m_stopping)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        if (job.flushed) {
            if (m_fd >= 0)
                ::fsync(m_fd);
            job.flushed->set_value();
        } else {
            writeBytes(job.bytes);
        }
        lock.lock();
    }
}

} // namespace tarnwick
