#include "app/engine/backup/upload_progress_watch.h"

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/sleeper.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <mutex>

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds stallCheckInterval = 30s;
constexpr qint64 stallThresholdSeconds = 300;

// The first of the upload and its time-out to finish.
struct UploadRace {
    std::mutex mutex;
    bool decided = false;
    std::optional<QString> remoteID;
    std::exception_ptr error;
    QPromise<void> promise;

    void decide(std::optional<QString> id, std::exception_ptr failure)
    {
        std::lock_guard lock(mutex);
        if (decided)
            return;
        decided = true;
        remoteID = std::move(id);
        error = std::move(failure);
        promise.finish();
    }
};

QCoro::Task<void> runUploadInto(std::shared_ptr<UploadRace> race, QCoro::Task<QString> upload)
{
    try {
        QString remoteID = co_await std::move(upload);
        race->decide(std::move(remoteID), nullptr);
    } catch (...) {
        race->decide(std::nullopt, std::current_exception());
    }
}

// Fails the race once the upload went the time-out without progress, counted from its last report or from
// `startedMs`, whichever is later.
QCoro::Task<void> runTimeoutInto(std::shared_ptr<UploadRace> race, std::shared_ptr<const UploadProgressCell> cell,
    qint64 startedMs, CancellationToken cancellation)
{
    const std::chrono::milliseconds timeout = DefaultBackupDriver::uploadTimeout;
    for (;;) {
        const qint64 lastProgressMs = std::max(cell->lastProgressMs.load(), startedMs);
        const std::chrono::milliseconds idle(Clock::shared().now().toMSecsSinceEpoch() - lastProgressMs);
        if (idle >= timeout)
            break;
        auto waiting = Sleeper::shared().sleepCancellable(timeout - idle, cancellation);
        co_await std::move(waiting);
        if (cancellation.isCancelled())
            co_return;
    }
    race->decide(std::nullopt,
        std::make_exception_ptr(TarnwickError::networkFailure(QStringLiteral("Upload timeout - no completion after ")
            + QString::number(static_cast<double>(timeout.count()) / 1000.0) + QStringLiteral("s"))));
}

} // namespace

// The first to finish decides.
QCoro::Task<UploadOutcome> raceAgainstTimeout(QCoro::Task<QString> uploading, CancellationToken uploadCancellation,
    std::shared_ptr<const UploadProgressCell> cell)
{
    auto race = std::make_shared<UploadRace>();
    race->promise.start();
    const QFuture<void> decided = race->promise.future();
    CancellationToken timeoutCancellation;
    auto uploadRun = runUploadInto(race, std::move(uploading));
    auto timeoutRun = runTimeoutInto(race, cell, Clock::shared().now().toMSecsSinceEpoch(), timeoutCancellation);
    co_await decided;
    timeoutCancellation.cancel();
    uploadCancellation.cancel();
    co_await std::move(uploadRun);
    co_await std::move(timeoutRun);
    co_return UploadOutcome { race->remoteID, race->error };
}

QCoro::Task<void> watchForStall(std::shared_ptr<UploadProgressCell> cell, QString name, CancellationToken cancellation)
{
    while (!cancellation.isCancelled()) {
        auto waiting = Sleeper::shared().sleepCancellable(stallCheckInterval, cancellation);
        co_await std::move(waiting);
        if (cancellation.isCancelled())
            co_return;
        const qint64 idleSeconds = (Clock::shared().now().toMSecsSinceEpoch() - cell->lastProgressMs.load()) / 1000;
        if (idleSeconds > stallThresholdSeconds) {
            AppLogger::log(QStringLiteral("[BackupDriver] Upload stalled - no progress for ")
                    + QString::number(idleSeconds) + QStringLiteral("s, file: ") + name,
                LogLevel::Warn);
        }
    }
}

} // namespace tarnwick
