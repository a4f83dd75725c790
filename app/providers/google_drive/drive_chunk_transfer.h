#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tarnwick {

class DriveChunkReadAhead;
struct DriveUploadRun;

// Moves the bytes of one upload into its Drive session: chunk after chunk from the start offset (each read while the
// one before is sent), following Drive's answers (308 with what it holds, 2xx with the finished file, or an error),
// keeping the acknowledged offset in the upload state after every 308, adapting the chunk size to the measured
// throughput and retrying a failing chunk with backoff and a smaller size.
//
// It answers only once Drive acknowledged the whole file: when the data runs out without a final answer, it asks
// Drive for the session's state and fails unless the file is complete.
class DriveChunkTransfer {
public:
    DriveChunkTransfer() = delete;

    // Reads through `reader`, which may already be reading the first chunk; the caller settles it afterwards.
    static QCoro::Task<QString> run(
        std::shared_ptr<DriveUploadRun> upload, qint64 startOffset, std::shared_ptr<DriveChunkReadAhead> reader);
};

} // namespace tarnwick
