#pragma once

#include <QCoroTask>

namespace tarnwick::test {

// Runs a coroutine to completion on a local event loop and returns its result (rethrowing its exception).
// Tests only: product code never spins a nested loop.
template<typename T>
T runTask(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace tarnwick::test
