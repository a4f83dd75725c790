#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tarnwick::fakecloud {

// SIGINT and SIGTERM, taken by a thread of its own so that they stop the fake whatever the main thread is doing
// (starting, serving, or waiting for requests in progress while it stops). The first asks for an orderly stop; a
// second one, or an orderly stop that takes longer than `grace`, ends the process at once through `stopNow`.
class StopSignals {
public:
    // Blocks both signals in the calling thread and so in every thread it starts later; call it before any other
    // thread exists.
    static void blockInThisThread();

    StopSignals(std::function<void()> requestStop, std::function<void()> stopNow, std::chrono::milliseconds grace);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void watch();

    std::function<void()> m_requestStop;
    std::function<void()> m_stopNow;
    std::chrono::milliseconds m_grace;
    std::atomic<bool> m_finished = false;
    std::thread m_thread;
};

} // namespace tarnwick::fakecloud
