/*
 * Runs jobs on a fixed set of threads that take them in order from one locked deque, and gives
 * httplib servers task queues that feed that pool. Each ServerQueue counts its own jobs in flight
 * in a shared State, so its shutdown waits for just those jobs while other servers keep using the
 * pool. Destroying the pool lets workers drain every queued job before they exit and are joined.
 */
#include "tools/fake_cloud/worker_pool.h"

namespace tarnwick::fakecloud {

namespace {

class ServerQueue final : public httplib::TaskQueue {
public:
    ServerQueue(WorkerPool& pool, std::function<void()> onConnection)
        : m_pool(pool)
        , m_onConnection(std::move(onConnection))
    {
    }

    void enqueue(std::function<void()> fn) override
    {
        if (m_onConnection)
            m_onConnection();
        {
            const std::lock_guard lock(m_state->mutex);
            // Counted before the job is queued, so shutdown cannot see zero while the job still
            // waits in the pool.
            ++m_state->inFlight;
        }
        // The job holds its own reference to State, so its decrement and notify do not go through
        // the ServerQueue object.
        m_pool.enqueue([state = m_state, fn = std::move(fn)] {
            fn();
            const std::lock_guard lock(state->mutex);
            if (--state->inFlight == 0)
                state->idle.notify_all();
        });
    }

    void shutdown() override
    {
        std::unique_lock lock(m_state->mutex);
        m_state->idle.wait(lock, [this] { return m_state->inFlight == 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        size_t inFlight = 0;
    };
    WorkerPool& m_pool;
    std::function<void()> m_onConnection;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

WorkerPool::WorkerPool(size_t threads)
{
    m_threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void WorkerPool::enqueue(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::unique_ptr<httplib::TaskQueue> WorkerPool::queueForServer(std::function<void()> onConnection)
{
    return std::make_unique<ServerQueue>(*this, std::move(onConnection));
}

void WorkerPool::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // The deque is empty here only once stopping is set, so every queued job runs before a
            // worker exits.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace tarnwick::fakecloud
