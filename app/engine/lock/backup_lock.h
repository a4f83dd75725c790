#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick {

class FileLock;

// At most one backup at a time on this computer, across the application and a second, headless instance: an
// exclusive flock on "backup.lock" in the shared container plus an in-process guard. Releasing announces the end of
// the backup in this process ("backupProcessDidFinish") and to the others.
class BackupLock {
public:
    static constexpr auto finishedNotification = "backupProcessDidFinish";
    static constexpr std::chrono::milliseconds retryPause { 400 };

    // Blocks the calling thread for the pause between two attempts.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    static BackupLock& shared();

    explicit BackupLock(Pause pause = {});
    ~BackupLock();
    BackupLock(const BackupLock&) = delete;
    BackupLock& operator=(const BackupLock&) = delete;

    // One attempt, then up to `retries` more after a pause each; true when this process now holds the lock.
    bool acquire(int retries);
    // Gives the lock up when this process holds it and announces the end of the backup; otherwise does nothing.
    void release();
    // Whether this or another process holds the lock.
    bool isBackupRunning();

    // "<container>/backup.lock" ("backup.debug.lock" for a debug build); nothing without a container.
    static std::optional<QString> lockFileURL();

private:
    bool tryLock(const QString& path);
    static QString displayPath(const QString& path);

    Pause m_pause;
    std::mutex m_stateLock;
    std::unique_ptr<FileLock> m_fileHandle;
};

} // namespace tarnwick
