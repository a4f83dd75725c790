#pragma once

#include "app/providers/google_drive/drive_upload_request.h"
#include "app/providers/google_drive/http_exchange.h"
#include "core/local_file_stat.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class GrowingEncryptedCopy;

// The working values of one DriveResumableUploader::uploadFile call, shared by its preparation, its chunk loop and
// its completion, and dropped when the call ends: the file handle is closed and the encrypted copy stopped and
// deleted then, however the call ends.
struct DriveUploadRun {
    explicit DriveUploadRun(DriveUploadRequest request);
    ~DriveUploadRun();
    DriveUploadRun(const DriveUploadRun&) = delete;
    DriveUploadRun& operator=(const DriveUploadRun&) = delete;

    DriveUploadRequest request;
    bool encrypting = false;
    // The Drive file changes its encryption state with this upload: its older revisions go once it is done.
    bool needsPrune = false;
    // The file whose bytes are sent, or encrypted into `encryptedCopy`, as named in errors.
    QString uploadPath;
    // The encrypted copy, still being made while its first chunks go out; what is sent when there is one.
    std::shared_ptr<GrowingEncryptedCopy> encryptedCopy;
    // The open file.
    std::shared_ptr<QFile> file;
    // Bytes sent in all; every "Content-Range" and progress fraction refers to it.
    qint64 total = 0;
    // The local file as read from its open handle before any of its content was captured.
    LocalFileStat source;
    QUrl sessionURL;

    const QString& key() const { return request.filePath; }
    QUrl fileURL() const { return QUrl::fromLocalFile(request.filePath); }

    void sendProgress(ProgressEvent::Value event) const;
    void sendFraction(qint64 offset) const;

    // Keeps the session and the next offset Drive reported in the upload state, so a later call goes on there, and
    // lets the encrypted copy drop the bytes before it.
    void saveOffset(qint64 offset) const;
    void forgetSession() const;

    // The status query, sent once.
    QCoro::Task<HttpReply> queryStatus() const;
    // Up to `length` bytes of what is sent from `offset`, read on a worker thread (once the encrypted copy holds
    // them).
    QCoro::Task<QByteArray> readChunk(qint64 offset, qint64 length) const;

    // Drive holds the whole file under `driveFileID`: forgets the session, reports success, starts the pruning of
    // older revisions when the encryption state changed, hands the file to the mapping recorder, and answers the id.
    QString complete(const QString& driveFileID) const;

private:
    QCoro::Task<QByteArray> readEncryptedChunk(qint64 offset, qint64 length) const;
};

} // namespace tarnwick
