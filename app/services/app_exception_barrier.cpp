#include "app/services/app_exception_barrier.h"

#include "app/services/app_logger.h"

namespace tarnwick {

void AppExceptionBarrier::log(const QString& line)
{
    AppLogger::log(line, LogLevel::Error);
}

} // namespace tarnwick
