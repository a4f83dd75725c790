#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::fakecloud {

// One pool of worker threads shared by every listener. A connection occupies a worker for as long as it is kept
// alive, so the pool is sized for the connections expected at once, not for the cores.
class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> job);

    // A task queue for one server: hands its jobs to this pool, and on shutdown waits only for its own jobs, so a
    // stopping server never outlives work that still refers to it. The server queues one job per accepted
    // connection; `onConnection` (when given) sees each.
    std::unique_ptr<httplib::TaskQueue> queueForServer(std::function<void()> onConnection = {});

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace tarnwick::fakecloud
