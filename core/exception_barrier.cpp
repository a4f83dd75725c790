#include "core/exception_barrier.h"

#include "core/error.h"

namespace tarnwick {

namespace {

QCoro::Task<void> awaitAndReport(QCoro::Task<void> task, QString tag, QString what, ExceptionBarrier::Log log)
{
    try {
        co_await task;
    } catch (...) {
        ExceptionBarrier::report(tag, what, log);
    }
}

} // namespace

void ExceptionBarrier::warn(const QString& line)
{
    qWarning("%s", qPrintable(line));
}

void ExceptionBarrier::report(QStringView tag, QStringView what, Log log) noexcept
{
    try {
        log(tag.toString() + u' ' + what.toString() + QStringLiteral(" failed: ") + describeCurrentException());
    } catch (...) {
        // Nothing is left to tell anyone with when even the log line cannot be built.
    }
}

void ExceptionBarrier::detach(QCoro::Task<void> task, QString tag, QString what, Log log)
{
    // The wrapper starts at once and, once `task` ends, frees itself; nobody needs its handle.
    awaitAndReport(std::move(task), std::move(tag), std::move(what), log);
}

} // namespace tarnwick
