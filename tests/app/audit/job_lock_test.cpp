#include "app/audit/jobs/audit_report_job_lock.h"
#include "app/services/app_properties.h"
#include "core/platform/file_lock.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/child_process.h"

#include <QFile>
#include <QTest>

#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

class AuditJobLockTest : public test::AuditTest {
protected:
    std::vector<std::chrono::milliseconds> pauses;
    AuditReportJobLock::Pause recordPause()
    {
        return [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    }
};

} // namespace

TARNWICK_CHILD_PROCESS(holdAuditLock)
{
    AuditReportJobLock lock;
    if (!lock.tryAcquire(0))
        return 1;
    // Holds the lock until the parent removes the signal file.
    const QString signal = args.value(0);
    QFile(signal).open(QIODevice::WriteOnly);
    while (QFile::exists(signal))
        std::this_thread::sleep_for(20ms);
    return 0;
}

TEST_F(AuditJobLockTest, LockFileLivesInTheContainerAndDebugBuildsUseTheirOwn)
{
    EXPECT_EQ(AuditReportJobLock::lockFileURL(), env.container() + QStringLiteral("/audit-report.lock"));
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::bundleIdentifierKey),
        QVariant(QStringLiteral("com.quorvane.Tarnwick.debug")));
    EXPECT_EQ(AuditReportJobLock::lockFileURL(), env.container() + QStringLiteral("/audit-report.debug.lock"));
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::bundleIdentifierKey), std::nullopt);
}

TEST_F(AuditJobLockTest, AHolderIsRefusedASecondTimeWithoutWaiting)
{
    AuditReportJobLock lock(recordPause());
    const qsizetype mark = logMark();
    ASSERT_TRUE(lock.tryAcquire(2));
    EXPECT_FALSE(lock.tryAcquire(2));
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(logSince(mark).contains(
        QStringLiteral("[INFO] [AuditReportJobLock] Audit report already running in this app process.")));
    lock.release();
    lock.release();
    EXPECT_TRUE(lock.tryAcquire(0));
    lock.release();
}

TEST_F(AuditJobLockTest, ABusyLockIsTriedOncePlusRetries)
{
    FileLock other(*AuditReportJobLock::lockFileURL());
    ASSERT_TRUE(other.lock(FileLock::Mode::TryOnce));
    for (const auto& [retries, expected] : std::vector<std::pair<int, size_t>> { { 0, 0 }, { 2, 2 } }) {
        SCOPED_TRACE(retries);
        pauses.clear();
        AuditReportJobLock lock(recordPause());
        const qsizetype mark = logMark();
        EXPECT_FALSE(lock.tryAcquire(retries));
        EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(expected, 400ms));
        EXPECT_EQ(logSince(mark).count(QStringLiteral("[WARN] [AuditReportJobLock] Lock held by another process.")), 1);
    }
}

TEST_F(AuditJobLockTest, AnotherProcessHoldsItUntilItLetsGo)
{
    const QString signal = env.path(QStringLiteral("holding"));
    std::unique_ptr<QProcess> child = test::startChild(QStringLiteral("holdAuditLock"), { signal });
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(signal); }, 20000));
    AuditReportJobLock lock(recordPause());
    EXPECT_FALSE(lock.tryAcquire(0));
    QFile::remove(signal);
    EXPECT_EQ(test::waitForChild(*child), 0);
    EXPECT_TRUE(lock.tryAcquire(0));
    lock.release();
}
