#include "core/cancellation_token.h"
#include "core/error.h"
#include "core/exception_barrier.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/notification_center.h"
#include "core/serial_queue.h"
#include "core/sleeper.h"

#include "tests/support/child_process.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

QStringList capturedLines;

void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        capturedLines.append(message);
}

// Collects Qt warnings while it lives.
class CapturedWarnings {
public:
    CapturedWarnings()
        : m_previous(qInstallMessageHandler(&captureWarning))
    {
        capturedLines.clear();
    }
    ~CapturedWarnings() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return capturedLines; }

private:
    QtMessageHandler m_previous;
};

QStringList loggedLines;

void logLine(const QString& line)
{
    loggedLines.append(line);
}

QCoro::Task<void> failLater()
{
    co_await TimerSleeper().sleep(1ms);
    throw Error(QStringLiteral("Test"), 1, QStringLiteral("the disk went away"));
}

} // namespace

TEST(ExceptionBarrier, RunsWorkAndLogsWhatItThrowsWithTheTag)
{
    loggedLines.clear();
    bool ran = false;
    EXPECT_TRUE(ExceptionBarrier::run(
        u"[Uploads]", u"Refresh", [&] { ran = true; }, &logLine));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(loggedLines.isEmpty());

    EXPECT_FALSE(ExceptionBarrier::run(
        u"[Uploads]", u"Refresh", [] { throw std::runtime_error("no space left"); }, &logLine));
    EXPECT_FALSE(ExceptionBarrier::run(
        u"[Uploads]", u"Refresh", [] { throw 42; }, &logLine));
    EXPECT_EQ(loggedLines,
        (QStringList { QStringLiteral("[Uploads] Refresh failed: no space left"),
            QStringLiteral("[Uploads] Refresh failed: Unknown error") }));
}

TEST(ExceptionBarrier, ADetachedTaskThatFailsLaterIsLogged)
{
    loggedLines.clear();
    ExceptionBarrier::detach(failLater(), QStringLiteral("[Reports]"), QStringLiteral("Background save"), &logLine);
    EXPECT_TRUE(QTest::qWaitFor([] { return !loggedLines.isEmpty(); }, 5000));
    EXPECT_EQ(loggedLines, QStringList { QStringLiteral("[Reports] Background save failed: the disk went away") });
}

TEST(ExceptionBarrier, AThrowingNotificationObserverLeavesThePosterAndTheOthersAlone)
{
    const QString name = QStringLiteral("barrier.test.notification");
    QObject context;
    int later = 0;
    NotificationCenter::defaultCenter().observe(
        name, &context, [](const QVariantMap&) { throw std::runtime_error("observer broke"); });
    NotificationCenter::defaultCenter().observe(name, &context, [&](const QVariantMap&) { ++later; });
    const CapturedWarnings warnings;
    EXPECT_NO_THROW(NotificationCenter::defaultCenter().post(name));
    EXPECT_NO_THROW(NotificationCenter::defaultCenter().post(name));
    EXPECT_EQ(later, 2);
    ASSERT_EQ(warnings.lines().size(), 2);
    EXPECT_EQ(warnings.lines().first(),
        QStringLiteral("[NotificationCenter] Observer of barrier.test.notification failed: observer broke"));
}

TEST(ExceptionBarrier, AThrowingCancellationHandlerLeavesTheCancellerAlone)
{
    CancellationToken token;
    QObject context;
    bool other = false;
    token.onCancelled(&context, [] { throw std::runtime_error("handler broke"); });
    token.onCancelled(&context, [&] { other = true; });
    const CapturedWarnings warnings;
    EXPECT_NO_THROW(token.cancel());
    EXPECT_TRUE(other);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(warnings.lines(),
        QStringList { QStringLiteral("[CancellationToken] Cancellation handler failed: handler broke") });
}

// Without a barrier these would end the whole process, so each runs in a child of its own.
TARNWICK_CHILD_PROCESS(throwOnSerialQueue)
{
    std::atomic<int> ran = 0;
    {
        SerialQueue queue(QStringLiteral("com.quorvane.Tarnwick.test.barrier"));
        queue.async([] { throw std::runtime_error("queued work broke"); });
        queue.async([&ran] { ++ran; });
        queue.waitUntilIdle();
        queue.async([&ran] { ++ran; });
    }
    return ran == 2 ? 0 : 1;
}

TARNWICK_CHILD_PROCESS(throwInCrossProcessObserver)
{
    const QString name = QStringLiteral("com.quorvane.Tarnwick.test.barrier.") + args.value(0);
    QObject context;
    int later = 0;
    CrossProcessNotifier::shared().observe(name, &context, [] { throw std::runtime_error("observer broke"); });
    CrossProcessNotifier::shared().observe(name, &context, [&] { ++later; });
    CrossProcessNotifier::shared().post(name);
    if (!QTest::qWaitFor([&] { return later == 1; }, 5000))
        return 1;
    CrossProcessNotifier::shared().post(name);
    return QTest::qWaitFor([&] { return later == 2; }, 5000) ? 0 : 2;
}

TEST(ExceptionBarrier, QueuedWorkAndCrossProcessObserversThatThrowDoNotEndTheProcess)
{
    EXPECT_EQ(test::runChild(QStringLiteral("throwOnSerialQueue")), 0);
    EXPECT_EQ(test::runChild(QStringLiteral("throwInCrossProcessObserver"),
                  { QString::number(QCoreApplication::applicationPid()) }),
        0);
}
