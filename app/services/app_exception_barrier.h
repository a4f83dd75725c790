#pragma once

#include "core/exception_barrier.h"

namespace tarnwick {

// ExceptionBarrier for the application's own components: what stops at the barrier is written to the application
// log at ERROR.
class AppExceptionBarrier {
public:
    AppExceptionBarrier() = delete;

    static void log(const QString& line);

    // Logs the exception being handled. Call it from a catch block only.
    static void report(QStringView tag, QStringView what) noexcept { ExceptionBarrier::report(tag, what, &log); }

    template <typename Work> static bool run(QStringView tag, QStringView what, Work&& work) noexcept
    {
        return ExceptionBarrier::run(tag, what, std::forward<Work>(work), &log);
    }

    static void detach(QCoro::Task<void> task, QString tag, QString what)
    {
        ExceptionBarrier::detach(std::move(task), std::move(tag), std::move(what), &log);
    }
};

} // namespace tarnwick
