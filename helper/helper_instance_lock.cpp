#include "helper/helper_instance_lock.h"

#include "core/platform/application_instance.h"

#include <QFileInfo>

namespace tarnwick::helper {

HelperInstanceLock::HelperInstanceLock() = default;

QString HelperInstanceLock::lockPath()
{
    const QString socket = ApplicationInstance::socketPath();
    if (socket.isEmpty())
        return QString();
    return QFileInfo(socket).path() + QStringLiteral("/helper.lock");
}

HelperInstanceLock::Result HelperInstanceLock::tryAcquire()
{
    const QString path = lockPath();
    if (path.isEmpty())
        return Result::unavailable;
    m_lock = std::make_unique<FileLock>(path);
    if (m_lock->lock(FileLock::Mode::TryOnce))
        return Result::acquired;
    return m_lock->openError() == 0 ? Result::anotherHelperRuns : Result::unavailable;
}

} // namespace tarnwick::helper
