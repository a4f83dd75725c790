#pragma once

#include "core/platform/file_lock.h"

#include <QString>

#include <memory>

namespace tarnwick::helper {

// Makes the helper single-instance per user: an exclusive lock on "helper.lock" in the private runtime folder the
// application's single-instance socket lives in. The lock goes with the process, however it ends.
class HelperInstanceLock {
public:
    HelperInstanceLock();

    // "$XDG_RUNTIME_DIR/tarnwick/helper.lock", else the same name in the private temporary folder; empty when no
    // private folder can be had.
    static QString lockPath();

    enum class Result { acquired, anotherHelperRuns, unavailable };
    // Never waits.
    Result tryAcquire();

private:
    std::unique_ptr<FileLock> m_lock;
};

} // namespace tarnwick::helper
