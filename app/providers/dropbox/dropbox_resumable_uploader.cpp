/*
 * Uploads a local file to Dropbox, with a single request for files below the configured chunk size
 * and an upload session otherwise. uploadFile() measures the file and asks
 * ResumableUploadStateStore for a session it may continue. It then opens or starts the session,
 * sends the missing 4 MiB blocks in parallel through DropboxChunkGroup, closes the session with
 * the tail and finishes it into the destination path. One DropboxSessionUpload value is passed by
 * copy through each step; its shared tracker and its saved-state methods carry progress and the
 * resume point between them. Auth errors become authFailure, unusable sessions drop the saved
 * state and become invalidSession, and other client errors are retried after a growing wait until
 * maxRetries.
 */
#include "app/providers/dropbox/dropbox_resumable_uploader.h"

#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/dropbox/dropbox_chunk_group.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/providers/dropbox/dropbox_progress_tracker.h"
#include "app/providers/dropbox/dropbox_session_upload.h"
#include "app/services/app_logger.h"
#include "core/file_system_error.h"
#include "core/local_file_stat.h"
#include "core/sleeper.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[DropboxResumableUploader] ");
constexpr qint64 blockSize = DropboxUploadConfig::blockSize;

Error tarnwickFailure(const QString& message)
{
    return Error(QStringLiteral("Tarnwick"), -1, message);
}

TarnwickError cannotOpen(const QString& message)
{
    return TarnwickError::cannotOpenFile(std::make_exception_ptr(tarnwickFailure(message)));
}

// The wait grows linearly with the attempt: with baseRetryDelay 1.5, attempt 0 waits 1500 ms and
// attempt 2 waits 4500 ms.
std::chrono::milliseconds retryWait(int attempt, double baseRetryDelay)
{
    return std::chrono::milliseconds(qRound64((attempt + 1) * baseRetryDelay * 1000.0));
}

// A saved session this call may continue: its id and how far its blocks reached.
struct Resume {
    QString sessionId;
    qint64 offset = 0;
};

// Returns the saved session only when it still matches the file; each mismatch removes the saved
// state, so a later call does not find it again.
std::optional<Resume> savedSession(const QString& key, const QString& name, qint64 size, const QDateTime& modified)
{
    ResumableUploadStateStore& store = ResumableUploadStateStore::shared();
    // An encrypted copy is made anew for every attempt, so its bytes never match an earlier session's.
    if (QFileInfo(key).suffix().toLower() == u"enc") {
        store.removeState(key);
        return std::nullopt;
    }
    const std::optional<ResumableUploadStateStore::UploadState> saved = store.state(key);
    if (!saved)
        return std::nullopt;
    if (saved->fileSize != size) {
        AppLogger::log(
            tag + QStringLiteral("File size changed (%1 -> %2), discarding old session").arg(saved->fileSize).arg(size),
            LogLevel::Debug);
        store.removeState(key);
        return std::nullopt;
    }
    // The same size is not the same content: blocks sent before an edit must not be committed with blocks after it.
    if (saved->lastModified != modified) {
        AppLogger::log(
            tag + QStringLiteral("File modified since the saved session, discarding old session"), LogLevel::Debug);
        store.removeState(key);
        return std::nullopt;
    }
    // A saved state without a session id cannot be continued.
    if (!saved->sessionURLString || saved->sessionURLString->isEmpty()) {
        AppLogger::log(
            tag + QStringLiteral("Found saved state but no session ID, starting new session"), LogLevel::Debug);
        store.removeState(key);
        return std::nullopt;
    }
    // The offset must lie within the file and sit on a block boundary, unless it equals the size,
    // which means the tail was already sent. With 4 MiB blocks and a 10 MiB file, 8 MiB and 10 MiB
    // pass, and 5 MiB is discarded.
    if (saved->uploadedOffset < 0 || saved->uploadedOffset > size
        || (saved->uploadedOffset % blockSize != 0 && saved->uploadedOffset != size)) {
        store.removeState(key);
        return std::nullopt;
    }
    AppLogger::log(tag
            + QStringLiteral("Found existing session for %1: sessionId=%2, offset=%3/%4")
                  .arg(name, *saved->sessionURLString)
                  .arg(saved->uploadedOffset)
                  .arg(size),
        LogLevel::Info);
    return Resume { *saved->sessionURLString, saved->uploadedOffset };
}

// The size by seeking to the end of the file; the attribute size when that cannot be done.
qint64 verifiedSize(const QString& path, qint64 attributeSize)
{
    // Open failures and a size mismatch are both caught and only logged, so the attribute size is
    // returned in every case and a differing size does not stop the upload.
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw cannotOpen(QStringLiteral("Cannot open file for verification"));
        const qint64 actual = file.size();
        if (actual != attributeSize)
            throw TarnwickError::networkFailure(
                QStringLiteral("File size mismatch: attributes=%1, actual=%2").arg(attributeSize).arg(actual));
    } catch (...) {
        AppLogger::log(
            tag + QStringLiteral("Warning: Could not verify file size, using attributes size: %1").arg(attributeSize),
            LogLevel::Warn);
    }
    return attributeSize;
}

// The last bytes of the file, below one block.
QByteArray readTail(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotOpen(QStringLiteral("Cannot open file for reading"));
    if (!file.seek(offset))
        throw FileSystemError::fromDevice(file, QStringLiteral("seek in"), path);
    const QByteArray data = file.read(length);
    // A short read with a device error is reported as a file system error; without one, it is
    // reported with the expected length and offset.
    if (data.size() != length) {
        if (file.error() != QFileDevice::NoError)
            throw FileSystemError::fromDevice(file, QStringLiteral("read"), path);
        throw TarnwickError::networkFailure(
            QStringLiteral("Failed to read tail data: expected %1 bytes at offset %2").arg(length).arg(offset));
    }
    return data;
}

// The closing append: the tail of the file, or nothing when the file is whole blocks. Dropbox fixes the size here.
QCoro::Task<void> closeSession(DropboxSessionUpload upload, qint64 tailOffset, qint64 remainderSize)
{
    QByteArray tail;
    if (remainderSize > 0) {
        const QString path = upload.filePath;
        auto reading
            = runOnWorker([path, tailOffset, remainderSize] { return readTail(path, tailOffset, remainderSize); });
        tail = co_await std::move(reading);
        AppLogger::log(tag
                + QStringLiteral("Uploading tail via appendV2 with close: true, size=%1 bytes at offset %2")
                      .arg(tail.size())
                      .arg(tailOffset),
            LogLevel::Debug);
    } else {
        AppLogger::log(tag + QStringLiteral("File is exact multiple of 4MB, closing session with empty appendV2"),
            LogLevel::Debug);
    }
    // With no tail, the closing append is empty and sent at the file size, so the session is still
    // closed at the full length; for an 8 MiB file of whole blocks, the offset is 8 MiB.
    const qint64 offset = remainderSize > 0 ? tailOffset : upload.fileSize;
    // The loop ends only by a successful append or by a throw; each failed attempt below
    // maxRetries sleeps retryWait and checks cancellation before trying again.
    for (int attempt = 0;; ++attempt) {
        std::optional<DropboxClientError> failure;
        try {
            auto appending = upload.client->appendToSession(upload.sessionId, offset, true, tail);
            co_await std::move(appending);
        } catch (const DropboxClientError& error) {
            failure = error;
        }
        if (!failure)
            break;
        if (failure->isAuthError())
            throw TarnwickError::authFailure(QStringLiteral("Unauthorized"));
        // An unusable session can take no more appends, so its saved state is dropped before
        // throwing and the next backup starts a new session.
        if (failure->isUnusableSession()) {
            upload.removeState();
            throw TarnwickError::invalidSession(QStringLiteral("Invalid or expired session"));
        }
        if (remainderSize > 0)
            AppLogger::log(tag
                    + QStringLiteral("Tail append failed: offset=%1, size=%2, error=%3")
                          .arg(tailOffset)
                          .arg(tail.size())
                          .arg(failure->detail()),
                LogLevel::Error);
        if (attempt >= upload.config.maxRetries)
            throw TarnwickError::networkFailure(
                (remainderSize > 0 ? QStringLiteral("Tail append failed: ") : QStringLiteral("Session close failed: "))
                + failure->description());
        auto waiting
            = Sleeper::shared().sleepCancellable(retryWait(attempt, upload.config.baseRetryDelay), upload.cancellation);
        co_await std::move(waiting);
        upload.cancellation.throwIfCancelled();
    }
    // Progress and the saved offset move only after the close succeeded; saving the full size
    // marks the tail as sent, so a later resume skips closeSession and goes straight to the
    // finish.
    if (remainderSize > 0)
        upload.tracker->add(tail.size());
    upload.saveState(upload.fileSize);
}

QCoro::Task<DropboxMetadata> finishSession(DropboxSessionUpload upload, QString dropboxPath)
{
    // Follows the same retry rules as closeSession; a success that yields no metadata is thrown as
    // an unexpected response instead of being retried.
    for (int attempt = 0;; ++attempt) {
        std::optional<DropboxClientError> failure;
        std::optional<DropboxMetadata> stored;
        try {
            auto finishing = upload.client->finishSession(upload.sessionId, upload.fileSize, dropboxPath);
            stored = co_await std::move(finishing);
        } catch (const DropboxClientError& error) {
            failure = error;
        }
        if (!failure) {
            if (!stored)
                throw TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server"));
            co_return *stored;
        }
        AppLogger::log(
            tag + QStringLiteral("Finish failed: offset=%1, error=%2").arg(upload.fileSize).arg(failure->detail()),
            LogLevel::Error);
        if (failure->isAuthError())
            throw TarnwickError::authFailure(QStringLiteral("Unauthorized"));
        // Expired, unknown, or missing blocks: this session can never be finished, so the next backup starts anew.
        if (failure->isUnusableSession()) {
            upload.removeState();
            throw TarnwickError::invalidSession(
                QStringLiteral("Dropbox no longer accepts this upload session: ") + failure->description());
        }
        // Once attempts are used up, the message carries the attempt count and both the short and
        // full error text.
        if (attempt >= upload.config.maxRetries)
            throw TarnwickError::networkFailure(
                QStringLiteral("Upload session finish failed after %1 retries: %2 (Full: %3)")
                    .arg(attempt)
                    .arg(failure->description(), failure->detail()));
        auto waiting
            = Sleeper::shared().sleepCancellable(retryWait(attempt, upload.config.baseRetryDelay), upload.cancellation);
        co_await std::move(waiting);
        upload.cancellation.throwIfCancelled();
    }
}

// The file's size and modification time as this upload sends and saves them.
struct MeasuredFile {
    qint64 size = 0;
    QDateTime modified;
};

MeasuredFile measuredFile(const QString& filePath, const QString& name)
{
    const std::optional<LocalFileStat> attributes = LocalFileStat::ofFile(filePath);
    if (!attributes)
        throw FileSystemError(
            ENOENT, QStringLiteral("Could not read the attributes of %1: no such file").arg(filePath));
    AppLogger::log(
        tag + QStringLiteral("File size from attributes: %1 bytes (file: %2)").arg(attributes->size).arg(name),
        LogLevel::Debug);
    return { verifiedSize(filePath, attributes->size), DropboxResumableUploader::modificationTime(*attributes) };
}

// How the file falls into the session's 4 MiB blocks: the whole blocks go up in parallel, the rest with the close.
struct BlockLayout {
    qint64 fullBlocks = 0;
    qint64 remainderSize = 0;
    qint64 tailOffset = 0;
};

BlockLayout blockLayout(qint64 fileSize)
{
    // Example: a 10 MiB file gives 2 full blocks, a 2 MiB remainder and a tail at 8 MiB; an 8 MiB
    // file gives 2 blocks, no remainder and a tail offset of 8 MiB.
    return { fileSize / blockSize, fileSize % blockSize, fileSize / blockSize * blockSize };
}

// The saved session's id when there is one, else the id of a session started now (and saved at offset 0).
QCoro::Task<QString> sessionToUse(DropboxSessionUpload upload, std::optional<Resume> resume, QString name)
{
    // A resumed session id is used as saved without a request to check it; a session Dropbox no
    // longer accepts shows up as an unusable-session error in closeSession or finishSession.
    if (resume) {
        AppLogger::log(tag
                + QStringLiteral("Resuming existing session: %1, offset: %2")
                      .arg(resume->sessionId)
                      .arg(resume->offset),
            LogLevel::Info);
        co_return resume->sessionId;
    }
    std::optional<QString> started;
    try {
        auto starting = upload.client->startConcurrentSession();
        started = co_await std::move(starting);
    } catch (const DropboxClientError& error) {
        AppLogger::log(tag
                + QStringLiteral("Upload session start failed for file: %1, size: %2, error: %3, description: %4")
                      .arg(name)
                      .arg(upload.fileSize)
                      .arg(error.detail(), error.description()),
            LogLevel::Error);
        // Auth errors are thrown as authFailure so the caller can tell them from network failures;
        // session start is not retried here.
        if (error.isAuthError())
            throw TarnwickError::authFailure(QStringLiteral("Unauthorized"));
        throw TarnwickError::networkFailure(
            QStringLiteral("Upload session start failed: DropboxClientError: ") + error.detail());
    }
    if (!started)
        throw TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server"));
    upload.sessionId = *started;
    // The new id is saved at offset 0 right away, so an interruption while blocks go up can resume
    // this session instead of starting another.
    upload.saveState(0);
    AppLogger::log(tag + QStringLiteral("Started new session: ") + upload.sessionId, LogLevel::Debug);
    co_return upload.sessionId;
}

// Appends the whole blocks from `resumeOffset` on, then closes the session with the tail unless it is already there.
QCoro::Task<void> sendMissingBlocks(DropboxSessionUpload upload, qint64 resumeOffset, QString name)
{
    const BlockLayout layout = blockLayout(upload.fileSize);
    AppLogger::log(tag
            + QStringLiteral("Concurrent session: totalFullBlocks=%1, remainderSize=%2")
                  .arg(layout.fullBlocks)
                  .arg(layout.remainderSize),
        LogLevel::Debug);
    // Resume offsets are whole blocks or the full size (savedSession checks this), so the division
    // gives the first missing block, and min keeps it from passing the last whole block. A 10 MiB
    // file resumed at 10 MiB gives 10/4 = 2, min(2, 2) = 2, and no blocks are sent.
    const qint64 startBlock = std::min(resumeOffset / blockSize, layout.fullBlocks);
    if (resumeOffset <= 0)
        AppLogger::log(tag
                + QStringLiteral("Starting parallel chunk upload: %1 chunks for file %2")
                      .arg(layout.fullBlocks)
                      .arg(name),
            LogLevel::Debug);
    else
        AppLogger::log(tag
                + QStringLiteral("Resuming upload: skipping %1 chunks (already uploaded), starting from chunk %1")
                      .arg(startBlock),
            LogLevel::Info);
    auto appending = DropboxChunkGroup::uploadChunksInParallel(upload, startBlock, layout.fullBlocks, blockSize);
    co_await std::move(appending);

    // A resume offset equal to the size means the closing append already succeeded in an earlier
    // attempt.
    if (resumeOffset < upload.fileSize) {
        auto closing = closeSession(upload, layout.tailOffset, layout.remainderSize);
        co_await std::move(closing);
    } else {
        AppLogger::log(tag
                + QStringLiteral("Tail already uploaded (resumeOffset=%1 >= tailOffset+remainder=%2)")
                      .arg(resumeOffset)
                      .arg(upload.fileSize),
            LogLevel::Debug);
    }
}

// Lets Dropbox settle the appended blocks, then finishes the session into `dropboxPath` and forgets the saved state.
QCoro::Task<QString> finishUpload(DropboxSessionUpload upload, QString dropboxPath, QString name)
{
    const BlockLayout layout = blockLayout(upload.fileSize);
    // The pause grows with the block count and is at least 0.2 s: 10 blocks give 0.5 s, and 2
    // blocks give 0.2 s.
    const double pauseSeconds = std::max(0.2, 0.05 * static_cast<double>(layout.fullBlocks));
    auto pausing = Sleeper::shared().sleepCancellable(
        std::chrono::milliseconds(qRound64(pauseSeconds * 1000.0)), upload.cancellation);
    co_await std::move(pausing);
    upload.cancellation.throwIfCancelled();
    upload.tracker->reportFinishPhase(false);

    AppLogger::log(tag
            + QStringLiteral("Finish preparation: total file size=%1, total full blocks=%2, remainder size=%3, final "
                             "offset=%1 (total file size)")
                  .arg(upload.fileSize)
                  .arg(layout.fullBlocks)
                  .arg(layout.remainderSize),
        LogLevel::Debug);
    auto finishing = finishSession(upload, dropboxPath);
    const DropboxMetadata stored = co_await std::move(finishing);
    // The saved state is removed only after the finish succeeded, so a retryable failure before
    // this point leaves the session resumable.
    upload.removeState();
    AppLogger::log(tag + QStringLiteral("Large file upload complete: 100% for ") + name, LogLevel::Debug);
    upload.tracker->reportFinishPhase(true);
    co_return stored.pathOr(dropboxPath);
}

} // namespace

// An empty QDateTime when the file's attributes cannot be read.
QDateTime DropboxResumableUploader::modificationTime(const QString& filePath)
{
    const std::optional<LocalFileStat> attributes = LocalFileStat::ofFile(filePath);
    return attributes ? modificationTime(*attributes) : QDateTime();
}

QDateTime DropboxResumableUploader::modificationTime(const LocalFileStat& attributes)
{
    // Kept to whole seconds in UTC, so the time saved with a session and a later reading of an
    // unchanged file compare equal in savedSession.
    return QDateTime::fromSecsSinceEpoch(attributes.modified().toSecsSinceEpoch(), Qt::UTC);
}

QCoro::Task<QString> DropboxResumableUploader::uploadFile(QString filePath, QString dropboxPath, QString accessToken,
    std::shared_ptr<DropboxClient> client, UploadConfig config, ProgressHandler progress,
    CancellationToken cancellation)
{
    // Requests go through `client`, so the token itself is not used here.
    Q_UNUSED(accessToken);
    // The client is given the cancellation token before any request is made.
    client->setCancellation(cancellation);
    const QString name = QFileInfo(filePath).fileName();
    const MeasuredFile file = measuredFile(filePath, name);
    const std::optional<Resume> resume = savedSession(filePath, name, file.size, file.modified);
    const qint64 resumeOffset = resume ? resume->offset : 0;
    // The first report reflects a resumed offset: a session resumed at 8 MiB of 10 MiB reports
    // 0.8, and a new one reports 0.
    if (progress)
        progress(resumeOffset > 0 ? static_cast<double>(resumeOffset) / static_cast<double>(file.size) : 0.0);

    // Small files skip sessions entirely, and any saved state for the path is discarded so a later
    // large upload does not resume from it.
    if (file.size < config.chunkSize) {
        AppLogger::log(
            tag + QStringLiteral("Using simple upload for small file: %1 (%2 bytes)").arg(name).arg(file.size),
            LogLevel::Debug);
        ResumableUploadStateStore::shared().removeState(filePath);
        auto uploading = uploadSmallFile(filePath, dropboxPath, client, progress, config, cancellation);
        const QString stored = co_await std::move(uploading);
        co_return stored;
    }
    QFile handle(filePath);
    if (!handle.open(QIODevice::ReadOnly))
        throw cannotOpen(QStringLiteral("Cannot open file for reading"));

    DropboxSessionUpload upload;
    upload.filePath = filePath;
    upload.fileSize = file.size;
    upload.lastModified = file.modified;
    upload.isResume = resume.has_value();
    upload.config = config;
    upload.client = client;
    upload.cancellation = cancellation;
    auto opening = sessionToUse(upload, resume, name);
    upload.sessionId = co_await std::move(opening);
    // The tracker starts at the resumed offset so progress continues from there; as a shared
    // pointer, it is the same count in every copy of `upload`.
    upload.tracker = std::make_shared<DropboxProgressTracker>(file.size, resumeOffset, progress);
    auto sending = sendMissingBlocks(upload, resumeOffset, name);
    co_await std::move(sending);
    auto finishing = finishUpload(upload, dropboxPath, name);
    const QString stored = co_await std::move(finishing);
    co_return stored;
}

} // namespace tarnwick
