#include "core/serial_queue.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// Runs `body` on a thread of its own and waits for it; once the thread has ended, its memory (stack and thread-local
// storage) is unmapped. The C library may do the same with any ended thread, at a moment no test can choose; this
// makes it certain.
void runOnThreadThatLeavesNoMemory(const std::function<void()>& body)
{
    constexpr size_t stackSize = 1 << 20;
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstack(&attributes, stack, stackSize);
    pthread_t thread;
    auto* work = new std::function<void()>(body);
    const int created = ::pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(argument));
            (*owned)();
            return nullptr;
        },
        work);
    ::pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    ::pthread_join(thread, nullptr);
    ::munmap(stack, stackSize);
}

std::string currentThreadName()
{
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

} // namespace

// The worker is a pool thread that ends after idling and starts again with the next item; the thread that first
// queued work may be gone by then. Every cycle queues from such a thread, idles past the expiry, then queues again.
TEST(SerialQueue, WorkAfterTheWorkerExpiredRunsInOrderOnAThreadStillNamedAfterTheLabel)
{
    constexpr auto expiry = 20ms;
    SerialQueue queue(QStringLiteral("com.quorvane.Tarnwick.test.expiry"), expiry);
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::string> names;
    const auto record = [&](int item) {
        return [&, item] {
            std::lock_guard guard(mutex);
            ran.push_back(item);
            names.push_back(currentThreadName());
        };
    };

    constexpr int cycles = 25;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        runOnThreadThatLeavesNoMemory([&] { queue.sync(record(2 * cycle)); });
        QThread::msleep(static_cast<unsigned long>((expiry * 3).count()));
        queue.async(record(2 * cycle + 1));
        queue.waitUntilIdle();
    }

    std::vector<int> expected;
    for (int item = 0; item < 2 * cycles; ++item)
        expected.push_back(item);
    EXPECT_EQ(ran, expected);
    // The system keeps 15 characters of a thread's name.
    for (const std::string& name : names)
        EXPECT_EQ(name, "com.quorvane.Ta");
}
