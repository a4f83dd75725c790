#pragma once

#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QString>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace tarnwick {

// What the upload, its progress handler and its stall watch share; the handler may be called on any thread.
struct UploadProgressCell {
    std::atomic<qint64> lastProgressMs { 0 };
    std::atomic<double> lastFraction { 0.0 };
};

// What came first of an upload and its time-out: the uploaded file's remote id, or the failure.
struct UploadOutcome {
    std::optional<QString> remoteID;
    std::exception_ptr error;
};

// One upload against its no-progress time-out (DefaultBackupDriver::uploadTimeout, counted from the last progress
// `cell` saw). The loser is stopped through its cancellation, and both are awaited before the outcome: an upload that
// timed out must not go on reading the file (or its encrypted copy, removed afterwards), report progress after its
// failure, or finish after the run.
QCoro::Task<UploadOutcome> raceAgainstTimeout(QCoro::Task<QString> uploading, CancellationToken uploadCancellation,
    std::shared_ptr<const UploadProgressCell> cell);

// Logs a warning every check while the upload has gone five minutes without progress; ends once cancelled.
QCoro::Task<void> watchForStall(std::shared_ptr<UploadProgressCell> cell, QString name, CancellationToken cancellation);

} // namespace tarnwick
