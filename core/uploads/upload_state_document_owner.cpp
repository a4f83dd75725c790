#include "core/uploads/upload_state_document_owner.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <condition_variable>
#include <mutex>

namespace tarnwick {

namespace {
// The registry lock guards only the table and the count of calls in progress per owner; nobody calls into an owner
// while holding it, since an owner takes its own locks and may reach the registry from under them.
std::mutex registryMutex;
std::condition_variable callFinished;

struct Registry {
    QHash<QString, UploadStateDocumentOwner*> owners;
    QHash<UploadStateDocumentOwner*, int> callsInProgress;
};

Registry& registry()
{
    static Registry table;
    return table;
}

QString normalized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
} // namespace

void UploadStateDocumentOwner::registerOwner(const QString& documentPath, UploadStateDocumentOwner* owner)
{
    std::lock_guard lock(registryMutex);
    registry().owners.insert(normalized(documentPath), owner);
}

void UploadStateDocumentOwner::unregisterOwner(UploadStateDocumentOwner* owner)
{
    std::unique_lock lock(registryMutex);
    Registry& table = registry();
    for (auto it = table.owners.begin(); it != table.owners.end();) {
        if (it.value() == owner)
            it = table.owners.erase(it);
        else
            ++it;
    }
    // The owner may go away once this returns: wait for the calls that already reached it.
    callFinished.wait(lock, [&] { return !table.callsInProgress.contains(owner); });
}

bool UploadStateDocumentOwner::withOwner(
    const QString& documentPath, const std::function<void(UploadStateDocumentOwner&)>& fn)
{
    UploadStateDocumentOwner* owner = nullptr;
    {
        std::lock_guard lock(registryMutex);
        Registry& table = registry();
        owner = table.owners.value(normalized(documentPath));
        if (!owner)
            return false;
        ++table.callsInProgress[owner];
    }
    // Counted down however `fn` ends, an exception included.
    struct CallInProgress {
        UploadStateDocumentOwner* owner;
        ~CallInProgress()
        {
            {
                std::lock_guard lock(registryMutex);
                Registry& table = registry();
                if (--table.callsInProgress[owner] == 0)
                    table.callsInProgress.remove(owner);
            }
            callFinished.notify_all();
        }
    } call { owner };
    fn(*owner);
    return true;
}

} // namespace tarnwick
