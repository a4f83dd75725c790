#include "app/services/active_provider.h"

#include <mutex>

namespace tarnwick {

namespace {
std::mutex sourceMutex;
std::function<QString()> installedSource;
} // namespace

QString ActiveProvider::displayName()
{
    std::function<QString()> source;
    {
        std::lock_guard guard(sourceMutex);
        source = installedSource;
    }
    const QString name = source ? source() : QString();
    return name.isEmpty() ? QStringLiteral("Google Drive") : name;
}

void ActiveProvider::setDisplayNameSource(std::function<QString()> source)
{
    std::lock_guard guard(sourceMutex);
    installedSource = std::move(source);
}

} // namespace tarnwick
