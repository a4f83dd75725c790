#pragma once

#include "app/providers/box/box_resumable_uploader.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

// The parts of one upload session: the file is read in order, one part at a time (its SHA-1 and the whole file's
// SHA-1 are computed on the way), and each part is sent as soon as it is read, with at most maxConcurrentChunks
// parts in flight; memory stays near that many parts. The first failing part cancels the others, which are awaited
// before the failure is thrown.
class BoxPartPipeline {
public:
    struct Run {
        QString filePath;
        qint64 fileSize = 0;
        // The session's own part size: every part but the last is exactly this long.
        qint64 partSize = 0;
        QString sessionID;
        QString accessToken;
        int maxRetries = 0;
        double baseRetryDelay = 0;
        int maxConcurrentChunks = 1;
        // Parts the session already holds, by offset: read for the file's digest and checked against it, never sent
        // again.
        QHash<qint64, BoxCommitPart> held;
        // A resumable session saves its state under this key after every part.
        std::optional<QString> stateKey;
        std::optional<QDateTime> lastModified;
        std::shared_ptr<BoxResumableUploader::ProgressTracker> tracker;
        // The caller's: cancels the parts in flight and stops sending more.
        CancellationToken cancellation;
    };

    struct Outcome {
        // Held and sent parts, in completion order.
        QList<BoxCommitPart> parts;
        // Base64 SHA-1 of the whole file.
        QString wholeFileSha1;
    };

    BoxPartPipeline() = delete;

    // A version session: nothing is saved.
    static QCoro::Task<Outcome> uploadVersionParts(Run run);
    // A new file's session: the state is saved after every part, with the end of the unbroken run of parts the
    // session holds from the start of the file as the offset.
    static QCoro::Task<Outcome> uploadResumableParts(Run run);

    // The number of parts of a file, and the length of part `index`.
    static qint64 partCount(qint64 fileSize, qint64 partSize);
    static qint64 partLength(qint64 index, qint64 fileSize, qint64 partSize);
    // Where a resumed upload may go on: the end of the parts finished from the start of the file without a gap.
    static qint64 unbrokenEnd(const std::vector<bool>& completed, qint64 partSize, qint64 fileSize);

private:
    static QCoro::Task<Outcome> upload(Run run);
};

} // namespace tarnwick
