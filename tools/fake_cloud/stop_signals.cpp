#include "tools/fake_cloud/stop_signals.h"

#include <csignal>
#include <optional>

#include <pthread.h>

namespace tarnwick::fakecloud {

namespace {

sigset_t stopSignalSet()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

void StopSignals::blockInThisThread()
{
    const sigset_t signals = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

StopSignals::StopSignals(
    std::function<void()> requestStop, std::function<void()> stopNow, std::chrono::milliseconds grace)
    : m_requestStop(std::move(requestStop))
    , m_stopNow(std::move(stopNow))
    , m_grace(grace)
{
    m_thread = std::thread([this] { watch(); });
}

StopSignals::~StopSignals()
{
    m_finished = true;
    m_thread.join();
}

void StopSignals::watch()
{
    const sigset_t signals = stopSignalSet();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Polls so that the destructor can end the thread; a pending signal is taken at once.
    while (!m_finished) {
        timespec wait { 0, 100 * 1000 * 1000 };
        const int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal > 0 && !deadline) {
            deadline = std::chrono::steady_clock::now() + m_grace;
            m_requestStop();
        } else if (signal > 0 || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
            m_stopNow();
            return;
        }
    }
}

} // namespace tarnwick::fakecloud
