// The fake as a program started by hand: clear failures at start-up, and every way of stopping it ends it and
// removes its endpoints file.

#include "tests/support/fake_cloud_process.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

namespace tarnwick::test {
namespace {

constexpr int exitTimeoutMs = 10000;

struct Finished {
    bool exited = false;
    int exitCode = -1;
    QString errors;
};

// Runs the fake with `arguments` and waits for it to end by itself; one that keeps running is killed.
Finished runUntilExit(const QStringList& arguments)
{
    QProcess process;
    process.start(FakeCloudProcess::binaryPath(), arguments);
    Finished finished;
    if (!process.waitForStarted(exitTimeoutMs))
        return finished;
    finished.exited = process.waitForFinished(exitTimeoutMs);
    if (!finished.exited) {
        process.kill();
        process.waitForFinished(exitTimeoutMs);
    } else {
        finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    finished.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return finished;
}

TEST(FakeCloudProgram, EndpointsFileInAMissingFolderFailsAtOnce)
{
    QTemporaryDir temporary;
    const QString endpoints = temporary.filePath(QStringLiteral("missing/endpoints.json"));
    // The listeners' threads used to race the failure; a few rounds catch a hang.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const Finished finished
            = runUntilExit({ QStringLiteral("--quiet"), QStringLiteral("--endpoints-file"), endpoints });
        ASSERT_TRUE(finished.exited);
        EXPECT_EQ(finished.exitCode, 1);
        EXPECT_TRUE(
            finished.errors.contains(temporary.filePath(QStringLiteral("missing")) + QStringLiteral(" does not exist")))
            << finished.errors.toStdString();
    }
}

TEST(FakeCloudProgram, RefusesAControlPortInUse)
{
    FakeCloudProcess first;
    QTemporaryDir temporary;
    const QString port = QString::number(first.controlUrl().port());
    const Finished second = runUntilExit({ QStringLiteral("--quiet"), QStringLiteral("--port"), port,
        QStringLiteral("--endpoints-file"), temporary.filePath(QStringLiteral("second.json")) });
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.errors.contains(QStringLiteral("127.0.0.1:") + port)) << second.errors.toStdString();
    EXPECT_TRUE(second.errors.contains(QStringLiteral("in use"))) << second.errors.toStdString();
    EXPECT_FALSE(QFile::exists(temporary.filePath(QStringLiteral("second.json"))));
    // The first fake keeps every request.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(first.control("GET", QStringLiteral("/health")).status, 200);
}

TEST(FakeCloudProgram, StopSignalsEndItAndRemoveTheEndpointsFile)
{
    for (const int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        QTemporaryDir temporary;
        const QString endpoints = temporary.filePath(QStringLiteral("endpoints.json"));
        QProcess process;
        process.start(FakeCloudProcess::binaryPath(),
            { QStringLiteral("--quiet"), QStringLiteral("--endpoints-file"), endpoints });
        ASSERT_TRUE(process.waitForStarted(exitTimeoutMs));
        // The first line of output says it is ready.
        while (!process.canReadLine() && process.waitForReadyRead(exitTimeoutMs)) { }
        ASSERT_EQ(process.readLine().trimmed(), QFile::encodeName(endpoints));
        ASSERT_TRUE(QFile::exists(endpoints));

        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(exitTimeoutMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(endpoints));
    }
}

TEST(FakeCloudProgram, ShutdownAnswersBeforeItStopsAndRemovesTheEndpointsFile)
{
    FakeCloudProcess cloud;
    // The answer used to race the closing of its connection; a few rounds catch a lost one.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        if (round > 0)
            cloud.restart();
        const FakeCloudProcess::Reply reply = cloud.control("POST", QStringLiteral("/shutdown"));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json().value(QStringLiteral("status")).toString(), QStringLiteral("stopping"));
        cloud.stop();
        EXPECT_FALSE(QFile::exists(cloud.endpointsFile()));
    }
}

TEST(FakeCloudProgram, WithExitWithParentItStopsOnceItsStarterIsKilled)
{
    QTemporaryDir temporary;
    const QString endpoints = temporary.filePath(QStringLiteral("endpoints.json"));
    // A shell starts the fake and is then killed, as a crashing test program would be.
    QProcess starter;
    starter.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("\"$0\" --quiet --exit-with-parent --endpoints-file \"$1\" & echo $!; wait"),
            FakeCloudProcess::binaryPath(), endpoints });
    ASSERT_TRUE(starter.waitForStarted(exitTimeoutMs));
    while (!starter.canReadLine() && starter.waitForReadyRead(exitTimeoutMs)) { }
    const pid_t fake = starter.readLine().trimmed().toInt();
    ASSERT_GT(fake, 0);
    // Its endpoints file appears once it serves.
    for (int i = 0; i < 100 && !QFile::exists(endpoints); ++i)
        QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(endpoints));

    starter.kill();
    ASSERT_TRUE(starter.waitForFinished(exitTimeoutMs));
    bool ended = false;
    for (int i = 0; i < exitTimeoutMs / 100 && !ended; ++i) {
        ended = ::kill(fake, 0) != 0;
        if (!ended)
            QThread::msleep(100);
    }
    if (!ended)
        ::kill(fake, SIGKILL);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(QFile::exists(endpoints));
}

} // namespace
} // namespace tarnwick::test
