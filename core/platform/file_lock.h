#pragma once

#include <QString>

namespace tarnwick {

// An exclusive flock on a lock file, released when the object goes away (or the process dies).
class FileLock {
public:
    enum class Mode { Wait, TryOnce };

    explicit FileLock(QString path);
    // The lock file that serialises the writers of `file` across processes: beside it, named after it without its
    // extension ("reports.json" gives "reports.lock"), since the lock file stays behind and nothing else should look
    // like the file itself.
    static QString besideFile(const QString& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens (creating, mode 0600) and locks the file; false when it cannot be opened or, with TryOnce, is busy.
    bool lock(Mode mode = Mode::Wait);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    // The errno of open() when the last lock() could not open the file; 0 when it got past opening (a busy lock).
    int openError() const { return m_openError; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    int m_openError = 0;
};

} // namespace tarnwick
