#include "core/log_once.h"

#include <QSet>

#include <mutex>

namespace tarnwick {

bool LogOnce::first(const QString& subject)
{
    // Never destroyed: a log call from another static's destructor must still find it.
    static auto* mutex = new std::mutex;
    static auto* seen = new QSet<QString>;
    std::lock_guard guard(*mutex);
    if (seen->contains(subject))
        return false;
    seen->insert(subject);
    return true;
}

} // namespace tarnwick
