#include "app/encryption/whole_file_work.h"

#include "core/platform/owned_temporary_files.h"

#include <QCoreApplication>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace tarnwick {

namespace {

struct StopHandlers {
    std::mutex mutex;
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, std::function<void()>> handlers;
};

std::atomic<bool> stopping { false };

StopHandlers& stopHandlers()
{
    // Never destroyed: work still running at exit may remove its handler.
    static StopHandlers* instance = new StopHandlers();
    return *instance;
}

} // namespace

QThreadPool& WholeFileWork::pool()
{
    static QThreadPool* instance = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(maximumThreads);
        created->setObjectName(QStringLiteral("WholeFileWork"));
        // Work still running when the application object goes (a program that never quit through its event loop)
        // stops before the rest of the process is torn down.
        qAddPostRoutine([] { stopAll(std::chrono::seconds(2)); });
        return created;
    }();
    return *instance;
}

bool WholeFileWork::isStopping()
{
    return stopping.load();
}

std::uint64_t WholeFileWork::addStopHandler(std::function<void()> stop)
{
    StopHandlers& all = stopHandlers();
    std::unique_lock lock(all.mutex);
    if (stopping.load()) {
        lock.unlock();
        stop();
        return 0;
    }
    const std::uint64_t id = all.nextID++;
    all.handlers.emplace(id, std::move(stop));
    return id;
}

void WholeFileWork::removeStopHandler(std::uint64_t id)
{
    StopHandlers& all = stopHandlers();
    const std::lock_guard guard(all.mutex);
    all.handlers.erase(id);
}

bool WholeFileWork::stopAll(std::chrono::milliseconds wait)
{
    std::vector<std::function<void()>> toRun;
    {
        StopHandlers& all = stopHandlers();
        const std::lock_guard guard(all.mutex);
        stopping = true;
        for (auto& [id, handler] : all.handlers)
            toRun.push_back(std::move(handler));
        all.handlers.clear();
    }
    for (const auto& handler : toRun)
        handler();
    return pool().waitForDone(int(wait.count()));
}

void WholeFileWork::stopWhenApplicationQuits()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QObject::connect(
        application, &QCoreApplication::aboutToQuit, application,
        [] {
            // A block takes milliseconds: the wait is for a disk that stalls.
            stopAll(std::chrono::seconds(2));
            OwnedTemporaryFiles::removeOwn();
        },
        Qt::DirectConnection);
}

} // namespace tarnwick
