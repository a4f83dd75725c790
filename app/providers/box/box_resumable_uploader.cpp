#include "app/providers/box/box_resumable_uploader.h"

#include "app/encryption/sha1_digest.h"
#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/box/box_part_pipeline.h"
#include "app/providers/box/idle_sleep_inhibitor.h"
#include "app/services/app_logger.h"
#include "core/file_system_error.h"
#include "core/local_file_stat.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BoxResumableUploader] ");

void log(const QString& message, LogLevel level)
{
    AppLogger::log(tag + message, level);
}

ResumableUploadStateStore& states()
{
    return ResumableUploadStateStore::shared();
}

TarnwickError localFailure(const QString& description)
{
    return TarnwickError::cannotOpenFile(
        std::make_exception_ptr(Error(QString::fromLatin1(tarnwickErrorDomain), -1, description)));
}

struct LocalFile {
    qint64 size = 0;
    // Whole seconds, as the upload state keeps it.
    QDateTime lastModified;
};

// The file's size and modification time from the file system; its error when they cannot be read.
LocalFile localFile(const QString& path)
{
    const std::optional<LocalFileStat> attributes = LocalFileStat::ofFile(path);
    if (!attributes)
        throw FileSystemError::fromErrno(QStringLiteral("read the attributes of"), path);
    return { attributes->size, QDateTime::fromSecsSinceEpoch(attributes->modified().toSecsSinceEpoch(), Qt::UTC) };
}

// A saved session that may be continued.
struct SavedSession {
    QString id;
    qint64 offset = 0;
};

std::optional<SavedSession> savedSession(const QString& key, const LocalFile& file)
{
    const std::optional<ResumableUploadStateStore::UploadState> state = states().state(key);
    if (!state)
        return std::nullopt;
    if (state->fileSize != file.size) {
        log(QStringLiteral("File size changed (%1 -> %2), discarding old session").arg(state->fileSize).arg(file.size),
            LogLevel::Debug);
        states().removeState(key);
        return std::nullopt;
    }
    // A same-size edit still changes the bytes: parts already sent would no longer belong to this file.
    if (!state->lastModified || state->lastModified->toSecsSinceEpoch() != file.lastModified.toSecsSinceEpoch()) {
        log(QStringLiteral("File modified since the session was saved, discarding old session"), LogLevel::Debug);
        states().removeState(key);
        return std::nullopt;
    }
    if (!state->sessionURLString || state->sessionURLString->isEmpty()) {
        log(QStringLiteral("Found saved state but no session ID, starting new session"), LogLevel::Debug);
        states().removeState(key);
        return std::nullopt;
    }
    log(QStringLiteral("Found existing session: sessionId=%1, offset=%2/%3")
            .arg(*state->sessionURLString)
            .arg(state->uploadedOffset)
            .arg(file.size),
        LogLevel::Info);
    return SavedSession { *state->sessionURLString, state->uploadedOffset };
}

// The listed parts by offset when they fit the session's geometry; nothing when one does not (or two claim one
// range), since such a session cannot be completed from them.
std::optional<QHash<qint64, BoxCommitPart>> heldParts(
    const QList<BoxCommitPart>& listed, qint64 fileSize, qint64 partSize)
{
    QHash<qint64, BoxCommitPart> held;
    for (const BoxCommitPart& part : listed) {
        const bool fits = part.offset >= 0 && part.offset < fileSize && part.offset % partSize == 0
            && part.size == BoxPartPipeline::partLength(part.offset / partSize, fileSize, partSize);
        if (!fits || held.contains(part.offset))
            return std::nullopt;
        held.insert(part.offset, part);
    }
    return held;
}

// A commit answer after which the session can never make this file: it is forgotten so the next backup starts over.
bool refusedForGood(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BoxUploadError& error) {
        return error.errorCase() == BoxUploadError::Case::invalidSession;
    } catch (const TarnwickError& error) {
        if (error.errorCase() == TarnwickError::Case::networkFailure)
            return true; // the parts do not cover the file
        const std::optional<int> status = HTTPStatusError::statusOf(error);
        return status == 400 || status == 404 || status == 410;
    } catch (...) {
        return false;
    }
}

struct SessionPlan {
    BoxResumableUploader::UploadSession session;
    QHash<qint64, BoxCommitPart> held;
    qint64 savedOffset = 0;
};

// Continues a saved session when Box still has it and its parts fit; nothing when a new session must be opened.
QCoro::Task<std::optional<SessionPlan>> resumedSession(
    SavedSession saved, QString filePath, qint64 fileSize, QString accessToken)
{
    qint64 partSize = 0;
    std::exception_ptr statusFailure;
    try {
        auto asking = BoxResumableUploader::fetchSessionPartSize(saved.id, accessToken);
        partSize = co_await std::move(asking);
    } catch (...) {
        statusFailure = std::current_exception();
    }
    if (statusFailure || partSize <= 0) {
        log(QStringLiteral("Failed to get session part_size, aborting resume: ")
                + (statusFailure ? describeException(statusFailure) : QStringLiteral("no part size")),
            LogLevel::Warn);
        states().removeState(filePath);
        co_return std::nullopt;
    }
    log(QStringLiteral("Resuming existing session: %1, offset: %2").arg(saved.id).arg(saved.offset), LogLevel::Info);
    const qint64 skipped = saved.offset / partSize;
    log(QStringLiteral("Resuming upload: skipping %1 chunks, starting from chunk %1").arg(skipped), LogLevel::Info);

    QList<BoxCommitPart> listed;
    std::exception_ptr listingFailure;
    try {
        auto listing = BoxResumableUploader::listSessionParts(saved.id, accessToken);
        listed = co_await std::move(listing);
    } catch (...) {
        listingFailure = std::current_exception();
    }
    if (listingFailure) {
        log(QStringLiteral("Failed to list existing parts, aborting resume: ") + describeException(listingFailure),
            LogLevel::Warn);
        states().removeState(filePath);
        std::rethrow_exception(listingFailure);
    }
    const std::optional<QHash<qint64, BoxCommitPart>> held = heldParts(listed, fileSize, partSize);
    if (!held) {
        log(QStringLiteral("Listed parts do not fit the session, starting a new session"), LogLevel::Warn);
        states().removeState(filePath);
        co_return std::nullopt;
    }
    co_return SessionPlan { { saved.id, partSize }, *held, saved.offset };
}

// What the steps of one uploadFile call share.
struct BoxUpload {
    QString filePath;
    QString fileName;
    QString parentFolderID;
    QString accessToken;
    BoxResumableUploader::UploadConfig config;
    BoxResumableUploader::Progress progress;
    CancellationToken cancellation;
    LocalFile file;

    // The local file's own name, as the log shows it.
    QString shownName() const { return QFileInfo(filePath).fileName(); }

    void report(double fraction) const
    {
        if (progress)
            progress(fraction);
    }

    // The part pipeline's run over this file, before the session is known.
    BoxPartPipeline::Run partRun() const
    {
        BoxPartPipeline::Run run;
        run.filePath = filePath;
        run.fileSize = file.size;
        run.accessToken = accessToken;
        run.maxRetries = config.maxRetries;
        run.baseRetryDelay = config.baseRetryDelay;
        run.maxConcurrentChunks = config.maxConcurrentChunks;
        run.cancellation = cancellation;
        return run;
    }
};

// A new version of an existing file: one request below the version session minimum, else a version session. Nothing
// is saved for a later call to resume.
QCoro::Task<QString> uploadNewVersion(BoxUpload upload, QString fileID, std::optional<QString> etag)
{
    states().removeState(upload.filePath);
    if (upload.file.size < BoxResumableUploader::versionSessionMinimumBytes) {
        log(QStringLiteral("Version upload (direct) for small file file_id=%1 (%2 bytes)")
                .arg(fileID)
                .arg(upload.file.size),
            LogLevel::Debug);
        auto uploading
            = BoxResumableUploader::directVersionUpload(upload.filePath, upload.fileName, fileID, upload.accessToken,
                upload.progress, upload.config.maxRetries, upload.config.baseRetryDelay, upload.cancellation);
        co_await std::move(uploading);
        co_return fileID;
    }
    const IdleSleepInhibitor::Hold awake(IdleSleepInhibitor::shared());
    auto opening = BoxResumableUploader::createVersionUploadSession(
        fileID, upload.file.size, upload.config.chunkSize, etag, upload.accessToken);
    const BoxResumableUploader::UploadSession session = co_await std::move(opening);
    upload.cancellation.throwIfCancelled();
    log(QStringLiteral("Version upload session for file_id=") + fileID, LogLevel::Debug);
    BoxPartPipeline::Run run = upload.partRun();
    run.sessionID = session.id;
    run.partSize = session.partSize;
    run.tracker = std::make_shared<BoxResumableUploader::ProgressTracker>(upload.file.size, 0, upload.progress);
    auto sending = BoxPartPipeline::uploadVersionParts(run);
    const BoxPartPipeline::Outcome sent = co_await std::move(sending);
    auto committing = BoxResumableUploader::commit(session.id, upload.file.size, upload.accessToken, upload.filePath,
        sent.parts, sent.wholeFileSha1, upload.cancellation);
    co_await std::move(committing);
    upload.report(1.0);
    co_return fileID;
}

// The saved session of a new file that this call may continue. An encrypted copy is made anew for every attempt, so
// its bytes never match an earlier session's.
std::optional<SavedSession> continuableSession(const BoxUpload& upload)
{
    if (QFileInfo(upload.filePath).suffix().toLower() == QLatin1String("enc")) {
        states().removeState(upload.filePath);
        return std::nullopt;
    }
    return savedSession(upload.filePath, upload.file);
}

// A new file below the large-file threshold: the pre-flight check, then one multipart request.
QCoro::Task<QString> uploadInOneRequest(BoxUpload upload)
{
    log(QStringLiteral("Using direct upload for small file: %1 (%2 bytes)")
            .arg(upload.shownName())
            .arg(upload.file.size),
        LogLevel::Debug);
    states().removeState(upload.filePath);
    auto checking = BoxResumableUploader::preflightCheck(
        upload.fileName, upload.parentFolderID, upload.accessToken, upload.cancellation);
    co_await std::move(checking);
    auto uploading = BoxResumableUploader::directUpload(upload.filePath, upload.fileName, upload.parentFolderID,
        upload.accessToken, upload.progress, upload.config.maxRetries, upload.config.baseRetryDelay,
        upload.cancellation);
    const QString id = co_await std::move(uploading);
    co_return id;
}

// The saved session when Box still has it and its parts fit, else a new session for the file.
QCoro::Task<SessionPlan> sessionToUse(BoxUpload upload, std::optional<SavedSession> saved)
{
    std::optional<SessionPlan> plan;
    if (saved) {
        auto resuming = resumedSession(*saved, upload.filePath, upload.file.size, upload.accessToken);
        plan = co_await std::move(resuming);
    }
    upload.cancellation.throwIfCancelled();
    if (plan)
        co_return *plan;
    auto opening = BoxResumableUploader::createUploadSession(
        upload.fileName, upload.parentFolderID, upload.file.size, upload.config.chunkSize, upload.accessToken);
    const BoxResumableUploader::UploadSession session = co_await std::move(opening);
    upload.cancellation.throwIfCancelled();
    log(QStringLiteral("Created new session: ") + session.id, LogLevel::Debug);
    log(QStringLiteral("Starting parallel chunk upload: %1 chunks for file %2")
            .arg(BoxPartPipeline::partCount(upload.file.size, session.partSize))
            .arg(upload.shownName()),
        LogLevel::Debug);
    co_return SessionPlan { session, {}, 0 };
}

// Sends the parts the session does not hold yet, saving the state after every part.
QCoro::Task<BoxPartPipeline::Outcome> sendMissingParts(BoxUpload upload, SessionPlan plan)
{
    qint64 heldBytes = 0;
    for (const BoxCommitPart& part : std::as_const(plan.held))
        heldBytes += part.size;
    BoxPartPipeline::Run run = upload.partRun();
    run.sessionID = plan.session.id;
    run.partSize = plan.session.partSize;
    run.held = plan.held;
    run.stateKey = upload.filePath;
    run.lastModified = upload.file.lastModified;
    run.tracker = std::make_shared<BoxResumableUploader::ProgressTracker>(upload.file.size, heldBytes, upload.progress);
    auto sending = BoxPartPipeline::uploadResumableParts(run);
    const BoxPartPipeline::Outcome sent = co_await std::move(sending);
    co_return sent;
}

// Assembles the parts into the file. The saved state goes once the file exists, or when Box refused the session for
// good; after any other failure the next call may still resume it.
QCoro::Task<QString> commitSession(BoxUpload upload, SessionPlan plan, BoxPartPipeline::Outcome sent)
{
    log(QStringLiteral("Commit: sending %1 parts (sorted by offset)").arg(sent.parts.size()), LogLevel::Info);
    if (plan.savedOffset >= 1 && sent.parts.size() < 2)
        log(QStringLiteral("WARN: resuming but only %1 part(s) for commit; list_parts may have returned none")
                .arg(sent.parts.size()),
            LogLevel::Warn);
    QString fileID;
    std::exception_ptr commitFailure;
    try {
        auto committing = BoxResumableUploader::commit(plan.session.id, upload.file.size, upload.accessToken,
            upload.filePath, sent.parts, sent.wholeFileSha1, upload.cancellation);
        fileID = co_await std::move(committing);
    } catch (...) {
        commitFailure = std::current_exception();
    }
    if (commitFailure) {
        if (refusedForGood(commitFailure)) {
            log(QStringLiteral("Box refused the session at commit; the next upload starts a new one: ")
                    + describeException(commitFailure),
                LogLevel::Warn);
            states().removeState(upload.filePath);
        }
        std::rethrow_exception(commitFailure);
    }
    states().removeState(upload.filePath);
    upload.report(1.0);
    log(QStringLiteral("File upload complete: ") + fileID, LogLevel::Info);
    co_return fileID;
}

// A new file from the large-file threshold: the pre-flight check, then a session that survives an interruption.
QCoro::Task<QString> uploadThroughSession(BoxUpload upload, std::optional<SavedSession> saved)
{
    const IdleSleepInhibitor::Hold awake(IdleSleepInhibitor::shared());
    auto checking = BoxResumableUploader::preflightCheck(
        upload.fileName, upload.parentFolderID, upload.accessToken, upload.cancellation);
    co_await std::move(checking);
    if (!QFileInfo::exists(upload.filePath))
        throw localFailure(QStringLiteral("File does not exist"));
    auto choosing = sessionToUse(upload, saved);
    const SessionPlan plan = co_await std::move(choosing);
    auto sending = sendMissingParts(upload, plan);
    BoxPartPipeline::Outcome sent = co_await std::move(sending);
    auto committing = commitSession(upload, plan, std::move(sent));
    const QString fileID = co_await std::move(committing);
    co_return fileID;
}

} // namespace

BoxResumableUploader::UploadConfig::UploadConfig(
    qint64 chunk, int retries, double baseDelay, int concurrentChunks, qint64 thresholdBytes)
    : chunkSize(std::clamp<qint64>(chunk, 1048576, 104857600))
    , maxRetries(std::max(retries, 0))
    , baseRetryDelay(baseDelay >= 0 ? baseDelay : 0.0)
    , maxConcurrentChunks(std::clamp(concurrentChunks, 1, 12))
    , largeFileThresholdBytes(std::clamp<qint64>(thresholdBytes, 20971520, 104857600))
{
}

BoxResumableUploader::ProgressTracker::ProgressTracker(qint64 totalSize, qint64 uploadedBytes, Progress onProgress)
    : m_totalSize(totalSize)
    , m_uploadedBytes(uploadedBytes)
    , m_onProgress(std::move(onProgress))
{
}

void BoxResumableUploader::ProgressTracker::add(qint64 bytes)
{
    qint64 uploaded = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_uploadedBytes += bytes;
        uploaded = m_uploadedBytes;
    }
    double fraction = static_cast<double>(uploaded) / static_cast<double>(m_totalSize);
    if (!(fraction >= 0))
        fraction = 0;
    if (!(fraction < 1))
        fraction = 1;
    log(QStringLiteral("Progress update: %1% (%2/%3 bytes)")
            .arg(static_cast<int>(fraction * 100))
            .arg(uploaded)
            .arg(m_totalSize),
        LogLevel::Debug);
    if (m_onProgress)
        m_onProgress(fraction);
}

QString BoxResumableUploader::sha1Base64(const QByteArray& bytes)
{
    return QString::fromLatin1(Sha1Digest::hash(bytes).toBase64());
}

QString BoxResumableUploader::sha1Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(Sha1Digest::hash(bytes).toHex());
}

QCoro::Task<QString> BoxResumableUploader::uploadFile(QString filePath, QString fileName, QString parentFolderID,
    QString accessToken, UploadConfig config, Progress progress, std::optional<QString> existingFileID,
    std::optional<QString> existingEtag, CancellationToken cancellation)
{
    const BoxUpload upload { filePath, fileName, parentFolderID, accessToken, config, progress, cancellation,
        localFile(filePath) };
    log(QStringLiteral("File size: %1 bytes (file: %2)").arg(upload.file.size).arg(upload.shownName()),
        LogLevel::Debug);

    if (existingFileID && !existingFileID->isEmpty()) {
        auto versioning = uploadNewVersion(upload, *existingFileID, existingEtag);
        const QString id = co_await std::move(versioning);
        co_return id;
    }

    const std::optional<SavedSession> saved = continuableSession(upload);
    upload.report(
        saved && saved->offset >= 1 ? static_cast<double>(saved->offset) / static_cast<double>(upload.file.size) : 0.0);
    if (upload.file.size < config.largeFileThresholdBytes) {
        auto uploading = uploadInOneRequest(upload);
        const QString id = co_await std::move(uploading);
        co_return id;
    }
    auto uploading = uploadThroughSession(upload, saved);
    const QString id = co_await std::move(uploading);
    co_return id;
}

} // namespace tarnwick
