#include "tests/support/when_fault_fires.h"

#include "tests/support/fake_cloud_process.h"

#include <chrono>

namespace tarnwick::test {

WhenFaultFires::WhenFaultFires(const FakeCloudProcess& cloud, int faultID, int hits, std::function<void()> action)
{
    m_thread = std::thread([this, &cloud, faultID, hits, action = std::move(action)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            if (cloud.hitsOfFault(faultID) >= hits) {
                // A failing action leaves fired() false for the test to report.
                try {
                    action();
                    m_fired = true;
                } catch (...) {
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

WhenFaultFires::~WhenFaultFires()
{
    m_stop = true;
    m_thread.join();
}

} // namespace tarnwick::test
