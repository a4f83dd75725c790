#include "app/services/launch/headless_exit.h"

#include "app/services/app_logger.h"
#include "app/services/headless_mode.h"

#include <QCoreApplication>

#include <mutex>

namespace tarnwick {

namespace {

std::mutex terminatorMutex;

HeadlessExit::Terminator& terminator()
{
    static HeadlessExit::Terminator instance = [](int exitCode) {
        AppLogger::shared().flush();
        QCoreApplication::exit(exitCode);
    };
    return instance;
}

} // namespace

bool HeadlessExit::jobFinished(const QString& job, int exitCode)
{
    if (!isHeadlessMode.load()) {
        AppLogger::log(QStringLiteral("[AppDelegate] Headless ") + job
                + QStringLiteral(" finished; the main window is open, so Tarnwick keeps running"),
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

} // namespace tarnwick
