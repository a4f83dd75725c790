#include "app/providers/google_drive/drive_upload_run.h"

#include "app/encryption/growing_encrypted_copy.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_resumable_session.h"
#include "app/providers/google_drive/drive_revision_pruner.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/file_system_error.h"

#include <algorithm>

namespace tarnwick {

DriveUploadRun::DriveUploadRun(DriveUploadRequest uploadRequest)
    : request(std::move(uploadRequest))
    , uploadPath(request.filePath)
{
}

DriveUploadRun::~DriveUploadRun()
{
    if (file)
        file->close();
}

void DriveUploadRun::sendProgress(ProgressEvent::Value event) const
{
    if (request.progress)
        request.progress(ProgressEvent { std::move(event) });
}

void DriveUploadRun::sendFraction(qint64 offset) const
{
    const double fraction = total > 0 ? std::min(static_cast<double>(offset) / static_cast<double>(total), 1.0) : 1.0;
    sendProgress(ProgressEvent::FileProgress { fileURL(), fraction });
}

void DriveUploadRun::saveOffset(qint64 offset) const
{
    ResumableUploadStateStore& store = ResumableUploadStateStore::shared();
    const std::optional<ResumableUploadStateStore::UploadState> previous = store.state(key());
    ResumableUploadStateStore::UploadState state;
    state.filePath = key();
    state.fileSize = encrypting ? source.size : total;
    state.lastModified = source.modified();
    state.sessionURLString = sessionURL.toString(QUrl::FullyEncoded);
    state.uploadedOffset = offset;
    state.lastSaved = Clock::shared().now();
    state.relativeTo = request.relativeTo ? request.relativeTo : (previous ? previous->relativeTo : std::nullopt);
    state.rootID = request.rootID ? request.rootID : (previous ? previous->rootID : std::nullopt);
    store.save(state);
    // Drive holds the bytes before `offset`: the encrypted copy need not keep them.
    if (encryptedCopy)
        encryptedCopy->release(offset);
}

void DriveUploadRun::forgetSession() const
{
    ResumableUploadStateStore::shared().removeState(key());
}

QCoro::Task<HttpReply> DriveUploadRun::queryStatus() const
{
    auto sending = request.session->send(
        DriveResumableSession::statusQuery(sessionURL, total, request.accessToken), request.cancellation);
    HttpReply reply = co_await std::move(sending);
    co_return reply;
}

QCoro::Task<QByteArray> DriveUploadRun::readChunk(qint64 offset, qint64 length) const
{
    if (encryptedCopy) {
        auto reading = readEncryptedChunk(offset, length);
        QByteArray bytes = co_await std::move(reading);
        co_return bytes;
    }
    auto reading = runOnWorker([handle = file, offset, length, path = uploadPath] {
        if (!handle->seek(offset))
            throw FileSystemError::fromDevice(*handle, QStringLiteral("seek in"), path);
        QByteArray bytes = handle->read(length);
        if (handle->error() != QFileDevice::NoError)
            throw FileSystemError::fromDevice(*handle, QStringLiteral("read"), path);
        return bytes;
    });
    QByteArray bytes = co_await std::move(reading);
    co_return bytes;
}

QCoro::Task<QByteArray> DriveUploadRun::readEncryptedChunk(qint64 offset, qint64 length) const
{
    // Drive asked again for bytes it had acknowledged: only a new copy, in a new session, has them.
    if (offset < encryptedCopy->released()) {
        AppLogger::log(QStringLiteral("[DriveUploader] Drive asked again for bytes it had acknowledged (offset ")
                + QString::number(offset) + QStringLiteral(" of ") + QString::number(encryptedCopy->released())
                + QStringLiteral(") — the encrypted upload starts over"),
            LogLevel::Warn);
        throw DriveUploadError::unexpectedResponse();
    }
    auto waiting = encryptedCopy->waitUntilWritten(offset + length, request.cancellation);
    co_await std::move(waiting);
    auto reading = runOnWorker([copy = encryptedCopy, offset, length] { return copy->read(offset, length); });
    QByteArray bytes = co_await std::move(reading);
    co_return bytes;
}

QString DriveUploadRun::complete(const QString& driveFileID) const
{
    const std::optional<ResumableUploadStateStore::UploadState> entry
        = ResumableUploadStateStore::shared().state(key());
    forgetSession();
    sendProgress(ProgressEvent::FileProgress { fileURL(), 1.0 });
    sendProgress(ProgressEvent::FileSucceeded { fileURL(), driveFileID });
    if (needsPrune)
        AppExceptionBarrier::detach(DriveRevisionPruner::pruneOldRevisions(driveFileID, request.accessToken),
            QStringLiteral("[Encryption]"), QStringLiteral("Pruning old revisions"));
    if (request.recordMapping) {
        DriveCompletedUpload completed;
        completed.filePath = key();
        completed.driveFileID = driveFileID;
        completed.relativeTo = request.relativeTo ? request.relativeTo : (entry ? entry->relativeTo : std::nullopt);
        completed.rootID = request.rootID ? request.rootID : (entry ? entry->rootID : std::nullopt);
        completed.source = source;
        completed.encrypted = encrypting;
        // The file is in Drive: a recorder that fails must not turn the upload into a failure.
        AppExceptionBarrier::run(
            u"[DriveUploader]", u"Recording the mapping", [this, &completed] { request.recordMapping(completed); });
    }
    return driveFileID;
}

} // namespace tarnwick
