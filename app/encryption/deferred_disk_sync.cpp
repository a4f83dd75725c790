#include "app/encryption/deferred_disk_sync.h"

#include "core/file_system_error.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

std::mutex registryMutex;
// The open deferrals' folders, cleaned and ending in "/"; one entry per deferral.
std::vector<QString>& openFolders()
{
    static std::vector<QString> folders;
    return folders;
}

QString asPrefix(const QString& folder)
{
    const QString cleaned = QDir::cleanPath(folder);
    return cleaned.endsWith(u'/') ? cleaned : cleaned + u'/';
}

} // namespace

DeferredDiskSync::DeferredDiskSync(QString folder)
    : m_folder(asPrefix(folder))
{
    const std::lock_guard lock(registryMutex);
    openFolders().push_back(m_folder);
}

DeferredDiskSync::~DeferredDiskSync()
{
    const std::lock_guard lock(registryMutex);
    std::vector<QString>& folders = openFolders();
    const auto found = std::find(folders.begin(), folders.end(), m_folder);
    if (found != folders.end())
        folders.erase(found);
}

void DeferredDiskSync::syncNow() const
{
    const int descriptor = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        throw FileSystemError::fromErrno(QStringLiteral("write"), m_folder);
    const bool synced = ::syncfs(descriptor) == 0;
    const int error = errno;
    ::close(descriptor);
    if (!synced) {
        errno = error;
        throw FileSystemError::fromErrno(QStringLiteral("write"), m_folder);
    }
}

bool DeferredDiskSync::covers(const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    const std::lock_guard lock(registryMutex);
    return std::any_of(openFolders().begin(), openFolders().end(),
        [&cleaned](const QString& folder) { return cleaned.startsWith(folder); });
}

} // namespace tarnwick
