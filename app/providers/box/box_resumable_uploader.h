#pragma once

#include "app/providers/box/box_upload_error.h"
#include "app/providers/box/box_upload_records.h"
#include "core/cancellation_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnwick {

// Puts one local file into a Box folder, as a new file or as a new version of an existing one, and answers the Box
// id of the file. Four roads:
//   - a new version below 20 MiB: one multipart request;
//   - a new version from 20 MiB: a version upload session;
//   - a new file below the large-file threshold: the pre-flight check, then one multipart request;
//   - a new file from the threshold: the pre-flight check, then an upload session that survives an interruption.
// A session's parts are cut to the part size Box answers for the session, read in order (the SHA-1 of the whole file
// is computed on the way) and sent side by side, at most maxConcurrentChunks at a time. The resumable session saves
// its state in the upload state store after every part, and a later call resumes it: Box's part listing says which
// ranges are held, and exactly the others are sent.
//
// Stateless: everything is a static operation, and nothing outlives a call but the saved session.
class BoxResumableUploader {
public:
    BoxResumableUploader() = delete;

    using UploadError = BoxUploadError;
    // The fraction done, 0 to 1, reported on the caller's thread.
    using Progress = std::function<void(double fraction)>;

    static constexpr qint64 versionSessionMinimumBytes = 20 * 1024 * 1024;
    static constexpr int commitProcessingRetries = 10;

    // The tuning of one upload, clamped when made.
    struct UploadConfig {
        // chunkSize 1…100 MiB (also the part size asked of Box), maxRetries ≥ 0, baseRetryDelay ≥ 0 seconds,
        // maxConcurrentChunks 1…12, largeFileThresholdBytes 20…100 MiB.
        UploadConfig(qint64 chunkSize, int maxRetries, double baseRetryDelay, int maxConcurrentChunks,
            qint64 largeFileThresholdBytes);

        qint64 chunkSize;
        int maxRetries;
        double baseRetryDelay;
        int maxConcurrentChunks;
        qint64 largeFileThresholdBytes;
    };

    // A session Box opened: its id and the part size it expects.
    struct UploadSession {
        QString id;
        qint64 partSize = 0;
    };

    // The bytes counted so far of one session upload; reports each addition as a fraction.
    class ProgressTracker {
    public:
        ProgressTracker(qint64 totalSize, qint64 uploadedBytes, Progress onProgress);
        void add(qint64 bytes);

    private:
        std::mutex m_mutex;
        const qint64 m_totalSize;
        qint64 m_uploadedBytes;
        Progress m_onProgress;
    };

    // Cancelling `cancellation` aborts the request in flight and ends the upload with a failure, between any two of
    // its steps too.
    static QCoro::Task<QString> uploadFile(QString filePath, QString fileName, QString parentFolderID,
        QString accessToken, UploadConfig config, Progress progress, std::optional<QString> existingFileID,
        std::optional<QString> existingEtag, CancellationToken cancellation = {});

    // OPTIONS /2.0/files/content: may a file of this name be created in the folder? Sent once.
    static QCoro::Task<void> preflightCheck(
        QString fileName, QString parentFolderID, QString accessToken, CancellationToken cancellation = {});
    // One multipart request for a new file; answers its id. Repeats after 5xx and 429 only.
    static QCoro::Task<QString> directUpload(QString filePath, QString fileName, QString parentFolderID,
        QString accessToken, Progress progress, int maxRetries, double baseRetryDelay,
        CancellationToken cancellation = {});
    // One multipart request for a new version of `fileID`.
    static QCoro::Task<void> directVersionUpload(QString filePath, QString fileName, QString fileID,
        QString accessToken, Progress progress, int maxRetries, double baseRetryDelay,
        CancellationToken cancellation = {});
    // The attributes part, then the file part. The file name in the part header has '"', CR and LF encoded as
    // %22, %0D and %0A; the name Box stores is the one in the attributes.
    static QByteArray multipartBody(
        const QByteArray& attributes, const QString& fileName, const QByteArray& content, const QByteArray& boundary);

    // A session for a new file; on a name collision (409) a version session of the file in the way.
    static QCoro::Task<UploadSession> createUploadSession(
        QString fileName, QString folderID, qint64 fileSize, qint64 partSize, QString accessToken);
    static QCoro::Task<UploadSession> createVersionUploadSession(
        QString fileID, qint64 fileSize, qint64 partSize, std::optional<QString> ifMatch, QString accessToken);
    // The part size of an open session.
    static QCoro::Task<qint64> fetchSessionPartSize(QString sessionID, QString accessToken);
    // The id and entity tag of the file named in a 409 answer's "context_info.conflicts".
    static std::optional<std::pair<QString, std::optional<QString>>> parseConflictFileInfo(const QByteArray& body);
    // Every part the session holds, in Box's order, 1000 per page.
    static QCoro::Task<QList<BoxCommitPart>> listSessionParts(QString sessionID, QString accessToken);

    // Sends one part and answers it as Box recorded it (its id, and its SHA-1 in hexadecimal, which the commit must
    // name). `digest` is the Base64 SHA-1 of `data` for the "Digest" header. Repeats after 5xx and 429 only; an
    // HTTP 400 drops the saved state under `stateKey`. `cancellation` aborts the request and any wait.
    static QCoro::Task<BoxCommitPart> uploadChunk(QString sessionID, QByteArray data, qint64 offset, QString digest,
        QString accessToken, int maxRetries, double baseRetryDelay, qint64 totalSize, std::optional<QString> stateKey,
        CancellationToken cancellation = {});

    // Assembles the session's parts into the file and answers its id, waiting out "still processing" answers (202)
    // a second apart, at most ten times. `wholeFileSha1` is the Base64 SHA-1 of the file; without it the file is read
    // to compute it.
    static QCoro::Task<QString> commit(QString sessionID, qint64 fileSize, QString accessToken, QString filePath,
        QList<BoxCommitPart> parts, std::optional<QString> wholeFileSha1, CancellationToken cancellation = {});
    // The file id of a commit's answer: the first entry's "id", else the top level's (text, or a number's digits).
    static std::optional<QString> extractFileID(const std::optional<QJsonObject>& entry, const QJsonObject& response);

    // The Base64 SHA-1 of bytes, as the "Digest" headers carry it.
    static QString sha1Base64(const QByteArray& bytes);
    // The hexadecimal SHA-1 of bytes, as Box lists parts.
    static QString sha1Hex(const QByteArray& bytes);
};

} // namespace tarnwick
