#include "app/audit/jobs/with_timeout.h"
#include "tests/support/run_task.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// A result whose moves leave their source holding the marker too: the marker's count then tells how many copies
// of the result, the one kept inside the race included, are still alive.
struct Probe {
    std::shared_ptr<int> marker;
    explicit Probe(std::shared_ptr<int> held)
        : marker(std::move(held))
    {
    }
    Probe(Probe&& other) noexcept
        : marker(other.marker)
    {
    }
    Probe& operator=(Probe&& other) noexcept
    {
        marker = other.marker;
        return *this;
    }
};

QCoro::Task<Probe> answerAfter(std::shared_ptr<int> marker, std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await qCoro(timer).waitForTimeout();
    co_return Probe(std::move(marker));
}

} // namespace

// Every request of an audit job runs against a 120-second limit. An operation that ended in time used to leave its
// race, and the limit's timer, alive for the whole 120 seconds: tens of thousands at once in a large job.
TEST(WithTimeout, AnOperationThatEndsInTimeLeavesNothingBehind)
{
    const auto marker = std::make_shared<int>(0);
    CancellationToken task;
    std::function<QCoro::Task<Probe>()> operation = [marker] { return answerAfter(marker, 20ms); };
    const Probe result = test::runTask(withTimeout<Probe>(120s, task, operation));
    operation = nullptr;
    EXPECT_EQ(result.marker, marker);
    // The test's marker and the result's: nothing else holds it.
    EXPECT_EQ(marker.use_count(), 2);
}

TEST(WithTimeout, TheLimitOrACancellationEndsTheWait)
{
    CancellationToken task;
    const auto marker = std::make_shared<int>(0);
    std::function<QCoro::Task<Probe>()> slow = [marker] { return answerAfter(marker, 5s); };
    EXPECT_THROW(test::runTask(withTimeout<Probe>(1ms, task, slow)), BackupAuditReportGenerationError);

    QTimer::singleShot(20, [task] { task.cancel(); });
    EXPECT_THROW(test::runTask(withTimeout<Probe>(120s, task, slow)), TaskCancellationError);
}
