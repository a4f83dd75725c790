// A stand-in for a program that takes a moment to stop: it runs until SIGTERM and exits 300 ms after it (or, with
// "--ignore-term", ignores SIGTERM and runs until killed). Once its handling is in place it creates
// "<its executable>.<pid>.ready", so a test knows when a SIGTERM is handled as intended.

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t terminated = 0;

void onTerminate(int)
{
    terminated = 1;
}

std::string ownExecutable()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

void announceReady()
{
    const std::string marker = ownExecutable() + '.' + std::to_string(::getpid()) + ".ready";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    const bool ignoreTerm = argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0;
    if (ignoreTerm) {
        std::signal(SIGTERM, SIG_IGN);
        announceReady();
        for (;;)
            ::pause();
    }

    // SIGTERM stays blocked except inside sigsuspend(), so one arriving between the test and the wait is not lost.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction action { };
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    announceReady();
    while (!terminated)
        sigsuspend(&previous);

    const timespec delay { 0, 300'000'000 };
    nanosleep(&delay, nullptr);
    return 0;
}
