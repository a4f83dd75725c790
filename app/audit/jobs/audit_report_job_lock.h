#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick {

class FileLock;

// At most one audit job at a time on this computer: an in-process guard plus an exclusive flock on
// "audit-report.lock" in the shared container, which the kernel drops when the holder exits or crashes.
// Independent of the backup lock.
class AuditReportJobLock {
public:
    static constexpr std::chrono::milliseconds retryPause { 400 };

    // Blocks the calling thread for the pause between two attempts.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    static AuditReportJobLock& shared();

    explicit AuditReportJobLock(Pause pause = {});
    ~AuditReportJobLock();
    AuditReportJobLock(const AuditReportJobLock&) = delete;
    AuditReportJobLock& operator=(const AuditReportJobLock&) = delete;

    // One attempt, then up to `retries` more after a pause each; true when this process now holds the lock.
    bool tryAcquire(int retries);
    // Gives the lock up; nothing when it is not held.
    void release();
    bool isHeld();

    // "<container>/audit-report.lock" ("audit-report.debug.lock" for a debug build); none without a container.
    static std::optional<QString> lockFileURL();

private:
    Pause m_pause;
    std::mutex m_stateLock;
    std::unique_ptr<FileLock> m_fileHandle;
};

} // namespace tarnwick
