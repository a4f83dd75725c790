#include "core/platform/notification_center.h"
#include "core/scheduler/scheduler_test_shim.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(SchedulerTestShim, NamesDeriveFromTheBundleIdentifier)
{
    EXPECT_EQ(SchedulerTestShim::runBackupRequestedName(), QStringLiteral("com.quorvane.Tarnwick.runBackupRequested"));
    EXPECT_EQ(
        SchedulerTestShim::runBackupHandlerAckName(), QStringLiteral("com.quorvane.Tarnwick.runBackupHandlerAck"));
    EXPECT_EQ(SchedulerTestShim::uploadsReconciledName(),
        QStringLiteral("com.quorvane.Tarnwick.uploadManagerDidReconcilePersistedUploads"));
}

TEST(SchedulerTestShim, NobodyAnsweringTimesOutAfterTheAcknowledgementWait)
{
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(SchedulerTestShim::triggerAndWait(0.1, 5.0));
    EXPECT_GE(elapsed.elapsed(), 80);
    EXPECT_LT(elapsed.elapsed(), 3000); // the second wait never started
}

TEST(SchedulerTestShim, AnAcknowledgementWithoutReconciliationFailsAfterBothWaits)
{
    QObject context;
    NotificationCenter::defaultCenter().observe(
        SchedulerTestShim::runBackupRequestedName(), &context, [](const QVariantMap&) {
            NotificationCenter::defaultCenter().post(SchedulerTestShim::runBackupHandlerAckName());
        });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(SchedulerTestShim::triggerAndWait(0.1, 0.2));
    EXPECT_GE(elapsed.elapsed(), 170);
}

TEST(SchedulerTestShim, SucceedsWhenBothAnswersArriveInTime)
{
    QObject context;
    std::unique_ptr<QThread> answering;
    // Acknowledged at once on the posting thread, reconciled later from another thread.
    NotificationCenter::defaultCenter().observe(
        SchedulerTestShim::runBackupRequestedName(), &context, [&](const QVariantMap&) {
            NotificationCenter::defaultCenter().post(SchedulerTestShim::runBackupHandlerAckName());
            answering.reset(QThread::create([] {
                QThread::msleep(50);
                NotificationCenter::defaultCenter().post(SchedulerTestShim::uploadsReconciledName());
            }));
            answering->start();
        });
    EXPECT_TRUE(SchedulerTestShim::triggerAndWait(1.0, 5.0));
    answering->wait();
}
