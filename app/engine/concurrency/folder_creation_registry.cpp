#include "app/engine/concurrency/folder_creation_registry.h"

#include <QCoroFuture>
#include <QPromise>

#include <memory>

namespace tarnwick {

FolderCreationRegistry& FolderCreationRegistry::shared()
{
    static FolderCreationRegistry* registry = new FolderCreationRegistry();
    return *registry;
}

std::optional<FolderCreationRegistry::FolderTask> FolderCreationRegistry::task(const QString& key) const
{
    std::lock_guard guard(m_mutex);
    const auto it = m_tasks.constFind(key);
    if (it == m_tasks.constEnd())
        return std::nullopt;
    return *it;
}

void FolderCreationRegistry::setTask(FolderTask task, const QString& key)
{
    std::lock_guard guard(m_mutex);
    m_tasks.insert(key, std::move(task));
}

void FolderCreationRegistry::removeTask(const QString& key)
{
    std::lock_guard guard(m_mutex);
    m_tasks.remove(key);
}

QCoro::Task<QString> FolderCreationRegistry::sharedCreation(QString key, std::function<QCoro::Task<QString>()> create)
{
    auto promise = std::make_shared<QPromise<QString>>();
    FolderTask inFlight;
    bool joined = false;
    {
        // Looking up and storing under one lock, so two callers on different threads cannot both start.
        std::lock_guard guard(m_mutex);
        const auto it = m_tasks.constFind(key);
        if (it != m_tasks.constEnd()) {
            inFlight = *it;
            joined = true;
        } else {
            promise->start();
            inFlight = promise->future();
            m_tasks.insert(key, inFlight);
        }
    }
    if (joined) {
        QString id = co_await inFlight;
        co_return id;
    }

    std::exception_ptr failure;
    QString id;
    try {
        auto creation = create();
        id = co_await std::move(creation);
        promise->addResult(id);
    } catch (...) {
        failure = std::current_exception();
        promise->setException(failure);
    }
    promise->finish();
    removeTask(key);
    if (failure)
        std::rethrow_exception(failure);
    co_return id;
}

} // namespace tarnwick
