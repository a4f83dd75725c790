// The real tarnwick-helper and tarnwick programs together, as installed side by side: the helper starts the
// application headless for a due backup, and signals it when it already runs.

#include "core/platform/shared_defaults.h"

#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace tarnwick;

namespace {

class HelperAndApplicationTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (ctest runs this under xvfb-run)";
        // Where the helper looks for the application.
        ASSERT_EQ(QFileInfo(QStringLiteral(TARNWICK_HELPER_BINARY)).path(),
            QFileInfo(QStringLiteral(TARNWICK_BINARY)).path());
        const QString runtime = env.path(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_environment.remove(QStringLiteral("TARNWICK_UNIT_TESTS"));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        preferences.apply({ { QStringLiteral("scheduler.mode"), QStringLiteral("Hourly") },
            { QStringLiteral("bookmark:/home/u/Documents"), QByteArray("b") } });
    }
    void TearDown() override
    {
        for (auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                ::kill(pid_t(process->processId()), SIGTERM);
                if (!process->waitForFinished(20000))
                    process->kill();
            }
        }
    }

    QProcess* start(const char* program)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QString::fromLocal8Bit(program), {});
        EXPECT_TRUE(process->waitForStarted(10000));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    QString log(const QString& name) const
    {
        return QString::fromUtf8(test::readFile(env.container() + QStringLiteral("/Logs/") + name));
    }
    bool waitForLog(const QString& name, const QString& text, int timeoutMs = 30000) const
    {
        return QTest::qWaitFor([&] { return log(name).contains(text); }, timeoutMs);
    }

    SharedDefaults preferences { env.container() + QStringLiteral("/preferences.json") };

private:
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

TEST_F(HelperAndApplicationTest, ADueBackupStartsTheApplicationHeadless)
{
    start(TARNWICK_HELPER_BINARY);
    ASSERT_TRUE(waitForLog(QStringLiteral("Tarnwick-Helper.log"), QStringLiteral("[Helper] App launched successfully")))
        << log(QStringLiteral("Tarnwick-Helper.log")).toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("Tarnwick-Headless.log"),
        QStringLiteral("[AppDelegate] Headless launch (trigger=--run-backup")));
    // The application took the handshake: it cleared the keys the helper wrote for it.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return !preferences.boolValue(QStringLiteral("scheduler.headlessColdLaunchPending")); }, 20000));
    EXPECT_FALSE(preferences.boolValue(QStringLiteral("scheduler.launchingHeadless")));
    // The application records the run once it holds the backup lock.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return preferences.date(QStringLiteral("scheduler.lastRunTimestamp")).isValid(); }, 20000));
    EXPECT_FALSE(QFile::exists(env.container() + QStringLiteral("/Logs/Tarnwick.log")));
}

TEST_F(HelperAndApplicationTest, ARunningApplicationIsSignalledInstead)
{
    start(TARNWICK_BINARY);
    ASSERT_TRUE(waitForLog(QStringLiteral("Tarnwick.log"), QStringLiteral("App completed basic startup")));

    start(TARNWICK_HELPER_BINARY);
    EXPECT_TRUE(waitForLog(QStringLiteral("Tarnwick-Helper.log"),
        QStringLiteral(
            "[Helper] Main App is already running. Sending Darwin notification (single trigger) path=darwin.")));
    EXPECT_TRUE(waitForLog(QStringLiteral("Tarnwick.log"),
        QStringLiteral("[AppDelegate] Received backup request from Helper (scheduler)")));
    EXPECT_FALSE(QFile::exists(env.container() + QStringLiteral("/Logs/Tarnwick-Headless.log")));
    // No handshake for a running application (its own start wrote the cleared trio).
    EXPECT_FALSE(preferences.boolValue(QStringLiteral("scheduler.launchingHeadless")));
    EXPECT_FALSE(preferences.boolValue(QStringLiteral("scheduler.headlessColdLaunchPending")));
}
