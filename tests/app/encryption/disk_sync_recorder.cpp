#include "tests/app/encryption/disk_sync_recorder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::test {

namespace {

struct State {
    std::mutex mutex;
    bool active = false;
    std::vector<DiskSyncRecorder::Event> events;
    QString failingFolder;
    int failure = 0;
};

State& state()
{
    static State* shared = new State();
    return *shared;
}

QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString pathOfDescriptor(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + QString::number(fd));
}

// Answers the error to fail with, or 0 to go ahead.
int recordSync(int fd)
{
    State& s = state();
    std::lock_guard guard(s.mutex);
    if (!s.active)
        return 0;
    const QString path = pathOfDescriptor(fd);
    s.events.push_back({ DiskSyncRecorder::Event::Kind::sync, path, {} });
    if (s.failure != 0 && path.startsWith(s.failingFolder + u'/'))
        return s.failure;
    return 0;
}

void recordRename(const char* from, const char* to)
{
    State& s = state();
    std::lock_guard guard(s.mutex);
    if (s.active)
        s.events.push_back(
            { DiskSyncRecorder::Event::Kind::rename, canonical(QFile::decodeName(from)), QFile::decodeName(to) });
}

} // namespace

DiskSyncRecorder::DiskSyncRecorder()
{
    State& s = state();
    std::lock_guard guard(s.mutex);
    s.active = true;
    s.events.clear();
    s.failingFolder.clear();
    s.failure = 0;
}

DiskSyncRecorder::~DiskSyncRecorder()
{
    State& s = state();
    std::lock_guard guard(s.mutex);
    s.active = false;
    s.failure = 0;
}

void DiskSyncRecorder::failSyncsBelow(const QString& folder, int error)
{
    State& s = state();
    std::lock_guard guard(s.mutex);
    s.failingFolder = canonical(folder);
    s.failure = error;
}

std::vector<DiskSyncRecorder::Event> DiskSyncRecorder::events() const
{
    State& s = state();
    std::lock_guard guard(s.mutex);
    return s.events;
}

std::optional<bool> DiskSyncRecorder::wasSyncedBeforeRenamedOnto(const QString& target) const
{
    const std::vector<Event> seen = events();
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].kind != Event::Kind::rename || seen[i].target != target)
            continue;
        for (size_t j = 0; j < i; ++j) {
            if (seen[j].kind == Event::Kind::sync && seen[j].path == seen[i].path)
                return true;
        }
        return false;
    }
    return std::nullopt;
}

} // namespace tarnwick::test

// The test program's own fsync() and rename(): every caller in the program, ours and the libraries', reaches these
// first. They record the call and then make the system call themselves.
extern "C" int fsync(int fd)
{
    if (const int error = tarnwick::test::recordSync(fd); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    tarnwick::test::recordRename(from, to);
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}
