#include "core/uploads/upload_state_document_owner.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace tarnwick {

namespace {
std::mutex registryMutex;

QHash<QString, UploadStateDocumentOwner*>& registry()
{
    static QHash<QString, UploadStateDocumentOwner*> owners;
    return owners;
}

QString normalized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
} // namespace

void UploadStateDocumentOwner::registerOwner(const QString& documentPath, UploadStateDocumentOwner* owner)
{
    std::lock_guard lock(registryMutex);
    registry().insert(normalized(documentPath), owner);
}

void UploadStateDocumentOwner::unregisterOwner(UploadStateDocumentOwner* owner)
{
    std::lock_guard lock(registryMutex);
    for (auto it = registry().begin(); it != registry().end();) {
        if (it.value() == owner)
            it = registry().erase(it);
        else
            ++it;
    }
}

bool UploadStateDocumentOwner::withOwner(
    const QString& documentPath, const std::function<void(UploadStateDocumentOwner&)>& fn)
{
    std::lock_guard lock(registryMutex);
    UploadStateDocumentOwner* owner = registry().value(normalized(documentPath));
    if (!owner)
        return false;
    fn(*owner);
    return true;
}

} // namespace tarnwick
