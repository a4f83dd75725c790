#pragma once

#include "app/engine/concurrency/async_semaphore.h"

#include <memory>

namespace tarnwick {

// Holds one permit of a connection limit, taken beforehand, and gives it back when it goes away.
class ConnectionPermit {
public:
    explicit ConnectionPermit(std::shared_ptr<AsyncSemaphore> semaphore)
        : m_semaphore(std::move(semaphore))
    {
    }
    ~ConnectionPermit() { m_semaphore->signal(); }
    ConnectionPermit(const ConnectionPermit&) = delete;
    ConnectionPermit& operator=(const ConnectionPermit&) = delete;

private:
    std::shared_ptr<AsyncSemaphore> m_semaphore;
};

} // namespace tarnwick
