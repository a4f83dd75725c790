#include "app/services/network/upload_session.h"
#include "app/services/network/wake_and_network_resume_handler.h"
#include "app/services/run_environment.h"

#include "tests/app/services/shared_log.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

class FakeTask final : public UploadSessionTask {
public:
    explicit FakeTask(bool suspended)
        : m_suspended(suspended)
    {
    }
    bool isSuspended() const override { return m_suspended; }
    void resume() override
    {
        m_suspended = false;
        ++resumes;
    }
    void suspend() { m_suspended = true; }
    int resumes = 0;

private:
    bool m_suspended;
};

class FakeSession final : public UploadSession {
public:
    std::vector<std::shared_ptr<UploadSessionTask>> allTasks() override { return { tasks.begin(), tasks.end() }; }
    std::vector<std::shared_ptr<FakeTask>> tasks;

    int totalResumes() const
    {
        int total = 0;
        for (const auto& task : tasks)
            total += task->resumes;
        return total;
    }
};

std::shared_ptr<FakeSession> sessionWith(int suspended, int running)
{
    auto session = std::make_shared<FakeSession>();
    for (int i = 0; i < suspended + running; ++i)
        session->tasks.push_back(std::make_shared<FakeTask>(i < suspended));
    return session;
}

// The handler's audit call is skipped under unit tests; these tests lift that marker for their own lifetime.
class UnitTestMarkerLifted {
public:
    UnitTestMarkerLifted() { qunsetenv(unitTestMarkerVariable); }
    ~UnitTestMarkerLifted() { qputenv(unitTestMarkerVariable, "1"); }
};

class WakeHandlerTest : public ::testing::Test {
protected:
    WakeHandlerTest()
    {
        WakeAndNetworkResumeHandler::setAuditJobResumer([this](bool requireShellReady) {
            ++auditCalls;
            lastRequireShellReady = requireShellReady;
        });
    }
    ~WakeHandlerTest() override { WakeAndNetworkResumeHandler::setAuditJobResumer({}); }

    // A handler that listens for logind somewhere no one answers.
    static std::unique_ptr<WakeAndNetworkResumeHandler> makeHandler(
        const QString& loginService = QStringLiteral("org.example.none"))
    {
        return std::make_unique<WakeAndNetworkResumeHandler>(QDBusConnection::sessionBus(), loginService);
    }

    int auditCalls = 0;
    bool lastRequireShellReady = false;
};

} // namespace

TEST_F(WakeHandlerTest, UsableNetworkResumesOnlySuspendedTasks)
{
    auto handler = makeHandler();
    auto session = sessionWith(3, 2);
    handler->startMonitoring(session);
    EXPECT_TRUE(handler->isMonitoring());
    for (auto& task : session->tasks)
        task->resumes = 0;
    for (int i = 0; i < 3; ++i)
        session->tasks[i]->suspend();

    handler->handleNetworkPath(false);
    EXPECT_EQ(session->totalResumes(), 0);

    handler->handleNetworkPath(true);
    EXPECT_EQ(session->totalResumes(), 3);
    for (int i = 3; i < 5; ++i)
        EXPECT_EQ(session->tasks[i]->resumes, 0);
    EXPECT_TRUE(
        test::sharedLogContents().contains(u"[WakeAndNetworkResumeHandler] Found 3 suspended tasks. Resuming..."));
}

TEST_F(WakeHandlerTest, NewestSessionReplacesTheOldAndAReleasedOneIsLeftAlone)
{
    auto handler = makeHandler();
    auto first = sessionWith(1, 0);
    auto second = sessionWith(1, 0);
    handler->startMonitoring(first);
    handler->startMonitoring(second);
    first->tasks[0]->suspend();
    second->tasks[0]->suspend();
    first->tasks[0]->resumes = second->tasks[0]->resumes = 0;

    handler->handleNetworkPath(true);
    EXPECT_EQ(first->tasks[0]->resumes, 0);
    EXPECT_EQ(second->tasks[0]->resumes, 1);

    std::weak_ptr<FakeSession> released = second;
    second.reset();
    EXPECT_TRUE(released.expired());
    EXPECT_NO_THROW(handler->handleNetworkPath(true));
}

TEST_F(WakeHandlerTest, AuditJobIsAskedToResumeExceptUnderUnitTests)
{
    auto handler = makeHandler();
    handler->handleNetworkPath(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(auditCalls, 0);

    UnitTestMarkerLifted lifted;
    handler->handleNetworkPath(true);
    EXPECT_EQ(auditCalls, 0) << "the call runs later, on the main thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(auditCalls, 1);
    EXPECT_TRUE(lastRequireShellReady);
}

TEST_F(WakeHandlerTest, ATaskThatFailsToResumeLeavesTheOthersResumed)
{
    class BrokenTask final : public UploadSessionTask {
    public:
        bool isSuspended() const override { return true; }
        void resume() override { throw std::runtime_error("session gone"); }
    };
    class MixedSession final : public UploadSession {
    public:
        std::vector<std::shared_ptr<UploadSessionTask>> allTasks() override { return tasks; }
        std::vector<std::shared_ptr<UploadSessionTask>> tasks;
    };
    auto mixed = std::make_shared<MixedSession>();
    auto first = std::make_shared<FakeTask>(true);
    auto last = std::make_shared<FakeTask>(true);
    mixed->tasks = { first, std::make_shared<BrokenTask>(), last };
    auto handler = makeHandler();
    handler->startMonitoring(mixed);

    EXPECT_NO_THROW(handler->handleNetworkPath(true));
    EXPECT_EQ(first->resumes, 1);
    EXPECT_EQ(last->resumes, 1);
    EXPECT_TRUE(test::sharedLogContents().contains(
        u"[ERROR] [WakeAndNetworkResumeHandler] Resuming a suspended task failed: session gone"));
}

// Run in a child: without the barrier the exception would leave the event loop and end the process.
TARNWICK_CHILD_PROCESS(auditResumerThrows)
{
    qunsetenv(unitTestMarkerVariable);
    int calls = 0;
    WakeAndNetworkResumeHandler::setAuditJobResumer([&calls](bool) {
        ++calls;
        throw std::runtime_error("audit engine not ready");
    });
    WakeAndNetworkResumeHandler handler(QDBusConnection::sessionBus(), QStringLiteral("org.example.none"));
    handler.handleNetworkPath(true);
    handler.handleNetworkPath(true);
    QCoreApplication::processEvents();
    WakeAndNetworkResumeHandler::setAuditJobResumer({});
    return calls == 2 ? 0 : 1;
}

TEST_F(WakeHandlerTest, AnAuditResumerThatThrowsDoesNotEndTheProcess)
{
    // The child logs into a container of its own, leaving this process's log file where it is.
    const test::TempEnvironment childEnvironment;
    EXPECT_EQ(test::runChild(QStringLiteral("auditResumerThrows")), 0);
}

TEST_F(WakeHandlerTest, WakeSignalFromLogindResumesTwoSecondsLater)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus";
    const QString loginService
        = QStringLiteral("com.quorvane.TarnwickTest.Login.p%1").arg(QCoreApplication::applicationPid());
    QDBusConnection fakeLogind
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind"));
    ASSERT_TRUE(fakeLogind.registerService(loginService));

    test::FakeSleeper sleeper;
    UnitTestMarkerLifted lifted;
    auto handler = makeHandler(loginService);
    auto session = sessionWith(0, 0);
    handler->startMonitoring(session);
    QCoreApplication::processEvents();
    session->tasks.push_back(std::make_shared<FakeTask>(true));
    auditCalls = 0;

    QDBusMessage sleeping = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    sleeping << true;
    fakeLogind.send(sleeping);
    QDBusMessage woke = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    woke << false;
    fakeLogind.send(woke);

    EXPECT_TRUE(QTest::qWaitFor([&] { return session->totalResumes() == 1 && auditCalls == 1; }, 5000));
    EXPECT_EQ(sleeper.sleeps(), std::vector<std::chrono::milliseconds> { 2s }) << "one wake, one delayed resume";
    EXPECT_TRUE(test::sharedLogContents().contains(
        u"[WakeAndNetworkResumeHandler] System woke up. Attempting to resume suspended tasks."));

    fakeLogind.unregisterService(loginService);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}
