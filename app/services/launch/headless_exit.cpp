#include "app/services/launch/headless_exit.h"

#include "app/services/app_logger.h"
#include "app/services/headless_mode.h"

#include <QCoreApplication>
#include <QStringList>

#include <mutex>

namespace tarnwick {

namespace {

std::mutex terminatorMutex;
// Under terminatorMutex: the jobs started and not yet finished, and the first failing status of a finished one.
QStringList runningJobs;
int failingExitCode = 0;

HeadlessExit::Terminator& terminator()
{
    static HeadlessExit::Terminator instance = [](int exitCode) {
        AppLogger::shared().flush();
        QCoreApplication::exit(exitCode);
    };
    return instance;
}

} // namespace

void HeadlessExit::jobStarted(const QString& job)
{
    std::lock_guard lock(terminatorMutex);
    runningJobs.append(job);
}

bool HeadlessExit::jobFinished(const QString& job, int exitCode)
{
    QStringList stillRunning;
    {
        std::lock_guard lock(terminatorMutex);
        runningJobs.removeOne(job);
        stillRunning = runningJobs;
        if (exitCode != 0 && failingExitCode == 0)
            failingExitCode = exitCode;
        if (stillRunning.isEmpty() && failingExitCode != 0)
            exitCode = failingExitCode;
    }
    if (!isHeadlessNow()) {
        AppLogger::log(QStringLiteral("[AppDelegate] Headless ") + job
                + QStringLiteral(" finished; the main window is open, so Tarnwick keeps running"),
            LogLevel::Info);
        return false;
    }
    if (!stillRunning.isEmpty()) {
        AppLogger::log(QStringLiteral("[AppDelegate] Headless ") + job + QStringLiteral(" finished; waiting for ")
                + stillRunning.join(QStringLiteral(", ")) + QStringLiteral(" before quitting"),
            LogLevel::Info);
        return false;
    }
    AppLogger::log(QStringLiteral("[AppDelegate] Headless ") + job + QStringLiteral(" finished (exit code ")
            + QString::number(exitCode) + QStringLiteral(") — quitting"),
        LogLevel::Info);
    Terminator end;
    {
        std::lock_guard lock(terminatorMutex);
        end = terminator();
    }
    end(exitCode);
    return true;
}

void HeadlessExit::setTerminator(Terminator replacement)
{
    std::lock_guard lock(terminatorMutex);
    terminator() = std::move(replacement);
}

void HeadlessExit::resetForTesting()
{
    std::lock_guard lock(terminatorMutex);
    runningJobs.clear();
    failingExitCode = 0;
}

} // namespace tarnwick
