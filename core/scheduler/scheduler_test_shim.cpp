#include "core/scheduler/scheduler_test_shim.h"

#include "core/core_tarnwick_constants.h"
#include "core/platform/notification_center.h"

#include <QSemaphore>

#include <algorithm>
#include <memory>

namespace tarnwick {

namespace {

int toMilliseconds(double seconds)
{
    if (!(seconds > 0))
        return 0;
    return static_cast<int>(std::min(seconds * 1000.0, 2.0e9));
}

} // namespace

QString SchedulerTestShim::runBackupRequestedName()
{
    return CoreTarnwickConstants::mainAppBundleIdentifier + QStringLiteral(".runBackupRequested");
}

QString SchedulerTestShim::runBackupHandlerAckName()
{
    return CoreTarnwickConstants::mainAppBundleIdentifier + QStringLiteral(".runBackupHandlerAck");
}

QString SchedulerTestShim::uploadsReconciledName()
{
    return CoreTarnwickConstants::mainAppBundleIdentifier
        + QStringLiteral(".uploadManagerDidReconcilePersistedUploads");
}

bool SchedulerTestShim::triggerAndWait(double ackTimeout, double reconcileTimeout)
{
    struct Answers {
        QSemaphore acknowledged;
        QSemaphore reconciled;
    };
    // Shared with the observer, which may still be running on another thread when this call returns.
    const auto answers = std::make_shared<Answers>();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Answers are taken on the posting thread: this one is blocked while it waits.
    const QMetaObject::Connection observer = QObject::connect(
        &center, &NotificationCenter::posted, &center,
        [answers, ackName = runBackupHandlerAckName(), reconciledName = uploadsReconciledName()](
            const QString& name, const QVariantMap&) {
            if (name == ackName)
                answers->acknowledged.release();
            else if (name == reconciledName)
                answers->reconciled.release();
        },
        Qt::DirectConnection);

    center.post(runBackupRequestedName());
    bool result = false;
    if (answers->acknowledged.tryAcquire(1, toMilliseconds(ackTimeout)))
        result = answers->reconciled.tryAcquire(1, toMilliseconds(reconcileTimeout));
    QObject::disconnect(observer);
    return result;
}

} // namespace tarnwick
