#pragma once

// What the benchmarks share: pattern bytes for their files and reading them into the page cache, running a program for
// its output, a process's peak memory, and a main() with a private home.

#include "app/services/network/transfer_engine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarnwick::bench {

// Fills `chunk` (a multiple of 8 bytes long) with the next bytes of a xorshift sequence that `state` carries on.
inline void fillPattern(QByteArray& chunk, quint64& state)
{
    auto* words = reinterpret_cast<quint64*>(chunk.data());
    for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
}

// Writes `folders` folders of `perFolder` files of `size` bytes (a multiple of 8) of the pattern below `root`, ten
// folders to a parent; answers every file's path. Throws when a folder or file cannot be written.
inline QStringList writeTree(const QString& root, int folders, int perFolder, qint64 size)
{
    QStringList paths;
    QByteArray content(size, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (int folder = 0; folder < folders; ++folder) {
        const QString directory = QStringLiteral("%1/group%2/folder%3").arg(root).arg(folder / 10).arg(folder);
        if (!QDir().mkpath(directory))
            throw std::runtime_error("cannot make the tree");
        for (int file = 0; file < perFolder; ++file) {
            const QString path = QStringLiteral("%1/file%2.dat").arg(directory).arg(file);
            fillPattern(content, state);
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
                throw std::runtime_error("cannot write a file");
            paths.append(path);
        }
    }
    return paths;
}

// Runs a program found on PATH and answers its standard output; empty when it could not run or failed.
inline QByteArray runProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    QByteArray output;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, got);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            output.clear();
    }
    ::close(pipeFds[0]);
    return output;
}

// A memory figure of a process's status ("VmHWM:", "VmRSS:"…), or of another /proc file of the same form
// ("smaps_rollup"), in KiB, for `pid` ("self" for this process); -1 when it cannot be read.
inline qint64 processStatusKiB(
    const QByteArray& pid, const QByteArray& field, const QString& file = QStringLiteral("status"))
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(QString::fromLatin1(pid), file));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The peak resident memory of a process ("self" for this one), in KiB; -1 when it cannot be read.
inline qint64 peakResidentKiB(const QByteArray& pid = "self")
{
    return processStatusKiB(pid, "VmHWM:");
}

// The resident memory of a process now, in KiB; -1 when it cannot be read.
inline qint64 residentKiB(const QByteArray& pid = "self")
{
    return processStatusKiB(pid, "VmRSS:");
}

// Writes `fileSize` bytes of the pattern to `path` and each `chunkSize` piece of them also to a file of its own in
// `directory` ("chunk-000"…), showing every piece to `onChunk` on the way; answers the piece files in order. Throws
// when a file cannot be written.
inline QStringList writePatternFileAndChunks(const QString& path, const QDir& directory, qint64 fileSize,
    qint64 chunkSize, const std::function<void(const QByteArray& chunk)>& onChunk)
{
    QFile source(path);
    if (!source.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the source file");
    QStringList chunks;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (qint64 offset = 0; offset < fileSize; offset += chunkSize) {
        fillPattern(chunk, state);
        onChunk(chunk);
        if (source.write(chunk) != chunk.size())
            throw std::runtime_error("cannot write the source file");
        const QString piece
            = directory.filePath(QStringLiteral("chunk-%1").arg(offset / chunkSize, 3, 10, QLatin1Char('0')));
        QFile file(piece);
        if (!file.open(QIODevice::WriteOnly) || file.write(chunk) != chunk.size() || !file.flush()
            || ::fdatasync(file.handle()) != 0)
            throw std::runtime_error("cannot write a chunk file");
        chunks.append(piece);
    }
    // On disk before anything is timed: gigabytes still to write back would slow whichever upload came first.
    if (!source.flush() || ::fdatasync(source.handle()) != 0)
        throw std::runtime_error("cannot write the source file");
    return chunks;
}

// Reads every file through once and drops the bytes, so that each sender of a benchmark meets them in the page cache
// alike. Throws when a file cannot be read.
inline void readIntoPageCache(const QStringList& paths)
{
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read a benchmark file");
        qint64 got = 0;
        while ((got = file.read(buffer.data(), buffer.size())) > 0) { }
        if (got < 0)
            throw std::runtime_error("cannot read a benchmark file");
    }
}

// The peak resident memory of this process since it started, in KiB, whatever was reset since.
inline qint64 lifetimePeakResidentKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The processor time (user and system) this process (RUSAGE_SELF) or its waited-for children (RUSAGE_CHILDREN) used
// so far, in seconds: on a shared machine it moves less with the load than the time on the clock.
inline double processorSeconds(int who = RUSAGE_SELF)
{
    rusage usage {};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The kernel starts counting this process's peak afresh from its current resident size.
inline void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The main() of a benchmark that runs Qt code: a private home and container, so that it never touches the user's
// preferences, keyring or upload state. A benchmark that shows a window passes QGuiApplication.
template <typename Application = QCoreApplication> int runBenchmarks(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("TARNWICK_GROUP_CONTAINER", (home.path() + QStringLiteral("/container")).toLocal8Bit());
    Application app(argc, argv);
    TransferEngine::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tarnwick::bench
