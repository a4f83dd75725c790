#include "app/engine/standard_output.h"

#include <cstdio>
#include <mutex>

namespace tarnwick {

void writeStandardOutput(const QString& line)
{
    static std::mutex mutex;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard guard(mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace tarnwick
