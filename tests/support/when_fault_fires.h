#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tarnwick::test {

class FakeCloudProcess;

// Runs `action` on a thread of its own as soon as the fault `faultID` of the fake cloud has fired `hits` times: while
// a stall fault holds a request, a test changes what the program under test is about to read. Gives up after two
// minutes; waits for the action when it goes away.
class WhenFaultFires {
public:
    WhenFaultFires(const FakeCloudProcess& cloud, int faultID, int hits, std::function<void()> action);
    ~WhenFaultFires();
    WhenFaultFires(const WhenFaultFires&) = delete;
    WhenFaultFires& operator=(const WhenFaultFires&) = delete;

    // Whether the action has run.
    bool fired() const { return m_fired; }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_fired { false };
    std::thread m_thread;
};

} // namespace tarnwick::test
