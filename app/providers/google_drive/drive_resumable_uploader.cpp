#include "app/providers/google_drive/drive_resumable_uploader.h"

#include "app/encryption/encryption_unavailable_error.h"
#include "app/encryption/growing_encrypted_copy.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/temp_file_encryptor.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_chunk_read_ahead.h"
#include "app/providers/google_drive/drive_chunk_transfer.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/drive_item_requests.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/providers/google_drive/drive_resumable_session.h"
#include "app/providers/google_drive/drive_upload_replies.h"
#include "app/providers/google_drive/drive_upload_run.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/file_system_error.h"

#include <QFileInfo>

#include <cstdlib>

namespace tarnwick {

namespace {

using UploadState = ResumableUploadStateStore::UploadState;

const QString expiredSession = QStringLiteral("Invalid or expired session URL");

// Code 3 of the "Tarnwick" domain: the file to upload cannot be opened or sized.
Error localFileError(const QString& message, std::exception_ptr underlying = nullptr)
{
    return Error(QString::fromLatin1(tarnwickErrorDomain), 3, message, std::move(underlying));
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::shared_ptr<QFile> openForReading(const QString& path)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            throw FileSystemError(ENOENT, QStringLiteral("The file to upload is gone: ") + path);
        const FileSystemError failure = FileSystemError::fromDevice(*file, QStringLiteral("open"), path);
        throw localFileError(
            QStringLiteral("Cannot open file: ") + failure.description(), std::make_exception_ptr(failure));
    }
    return file;
}

LocalFileStat regularFileBehind(const QFile& file)
{
    const std::optional<LocalFileStat> stat = LocalFileStat::ofHandle(file.handle());
    if (!stat || !stat->isRegularFile())
        throw localFileError(QStringLiteral("Unable to determine file size"));
    return *stat;
}

// Opens the local file and reads its size and time from that handle, before any of its content is captured and
// before any request: an editor that saves over the file later (a new file renamed over it) changes neither these
// values nor the bytes read through the handle, so the row records the version that went up.
void openSource(DriveUploadRun& upload)
{
    upload.file = openForReading(upload.key());
    upload.source = regularFileBehind(*upload.file);
    upload.total = upload.source.size;
}

// The encrypted copy replaces the plain file as what is sent, from its first bytes on while the rest is still being
// made.
void useEncryptedCopy(DriveUploadRun& upload, std::shared_ptr<GrowingEncryptedCopy> copy)
{
    upload.total = copy->size();
    upload.encryptedCopy = std::move(copy);
}

// Whether the file still is the one the saved session was sending: same size and, within the second that the
// saved time keeps, the same modification time. Resuming another version would splice two contents together.
bool isSameFile(const UploadState& state, const DriveUploadRun& upload)
{
    if (state.fileSize != upload.total || !state.lastModified)
        return false;
    return std::llabs(state.lastModified->msecsTo(upload.source.modified())) < 1000;
}

// The saved session this upload goes on with, if any; a state that cannot be continued is dropped.
std::optional<UploadState> savedSession(const DriveUploadRun& upload)
{
    ResumableUploadStateStore& store = ResumableUploadStateStore::shared();
    if (upload.encrypting) {
        // An encrypted copy is made afresh for every upload: its bytes never match an earlier session's.
        store.removeState(upload.key());
        return std::nullopt;
    }
    const std::optional<UploadState> state = store.state(upload.key());
    if (!state)
        return std::nullopt;
    if (!isSameFile(*state, upload)) {
        store.removeState(upload.key());
        return std::nullopt;
    }
    if (!state->sessionURLString)
        return std::nullopt;
    const QUrl url(*state->sessionURLString, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    if (!DriveEndpoint::isUploadSessionURL(url)) {
        AppLogger::log(QStringLiteral("[DriveUploader] saved session of ") + DriveLogText::shortened(upload.key())
                + QStringLiteral(" is not on the Drive upload host — starting a new session"),
            LogLevel::Warn);
        store.removeState(upload.key());
        return std::nullopt;
    }
    return state;
}

} // namespace

QCoro::Task<QString> DriveResumableUploader::uploadFile(DriveUploadRequest request)
{
    auto upload = std::make_shared<DriveUploadRun>(std::move(request));
    const auto reader = std::make_shared<DriveChunkReadAhead>(upload);
    std::exception_ptr failure;
    QString id;
    try {
        auto sending = sendFile(upload, reader);
        id = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // A read still running uses the upload's file (and waits on its encrypted copy): it ends first.
    auto settling = reader->settle();
    co_await std::move(settling);
    if (failure)
        std::rethrow_exception(failure);
    co_return id;
}

QCoro::Task<QString> DriveResumableUploader::sendFile(
    std::shared_ptr<DriveUploadRun> upload, std::shared_ptr<DriveChunkReadAhead> reader)
{
    const DriveUploadRequest& call = upload->request;
    openSource(*upload);

    // With encryption off there is no key to look for in the keyring, and no reason to leave this thread.
    if (KeyLifecycleManager::shared().isEncryptionEnabled()) {
        auto deciding = runOnWorker([] {
            return EncryptionUnavailableError::requiresEncryption(KeyLifecycleManager::shared().encryptionState());
        });
        upload->encrypting = co_await std::move(deciding);
    }
    if (upload->encrypting) {
        // The copy is made of the bytes behind the handle whose size and time were read.
        auto sealing = runOnWorker([source = upload->file, length = upload->source.size] {
            return TempFileEncryptor::shared().startEncryptedCopy(source->handle(), source->fileName(), length);
        });
        std::shared_ptr<GrowingEncryptedCopy> copy = co_await std::move(sealing);
        useEncryptedCopy(*upload, std::move(copy));
    }

    if (call.existingFileID) {
        auto asking = DriveItemRequests::remoteEncryptionState(*call.existingFileID, call.accessToken);
        const std::optional<bool> remote = co_await std::move(asking);
        // A state Drive did not tell is no reason to delete revisions.
        upload->needsPrune = remote && *remote != upload->encrypting;
        if (upload->needsPrune)
            AppLogger::log(QStringLiteral("[Encryption] State switch detected for ")
                    + QFileInfo(call.filePath).fileName() + QStringLiteral(" (Remote: ") + yesNo(*remote)
                    + QStringLiteral(" -> Local: ") + yesNo(upload->encrypting)
                    + QStringLiteral("). Old revisions will be pruned."),
                LogLevel::Info);
    }

    const std::optional<UploadState> saved = savedSession(*upload);
    if (saved) {
        upload->sessionURL = QUrl(*saved->sessionURLString, QUrl::StrictMode);
    } else {
        if (!call.mayOpenNewSession)
            throw TarnwickError::invalidSession(QStringLiteral("No interrupted upload session to continue"));
        // A new session starts at the first byte: the first chunk is read while the session is opened.
        reader->prefetch(0, std::min(upload->total, call.config.chunkSize));
        auto opening = DriveResumableSession::create(QFileInfo(call.filePath).fileName(),
            upload->encrypting ? DriveUploadReplies::genericMimeType : DriveUploadReplies::mimeType(call.filePath),
            upload->total, call.parentID, call.accessToken, call.existingFileID, upload->encrypting, call.session);
        const DriveResumableSession::Creation creation = co_await std::move(opening);
        if (creation.sessionURL && DriveEndpoint::isUploadSessionURL(*creation.sessionURL)) {
            upload->sessionURL = *creation.sessionURL;
        } else {
            const std::optional<QString> id = creation.body ? DriveUploadReplies::fileID(*creation.body) : std::nullopt;
            if (!id)
                throw TarnwickError::invalidSession(expiredSession);
            AppLogger::log(QStringLiteral("[DriveUploader] createResumableSession returned metadata, file id = ")
                    + DriveLogText::shortened(*id),
                LogLevel::Debug);
            co_return upload->complete(*id);
        }
    }

    upload->sendProgress(ProgressEvent::FileStarted { upload->fileURL() });

    // A new session holds nothing yet; a saved one holds what it acknowledged, which the status query tells when
    // no offset was saved.
    qint64 startOffset = 0;
    if (saved && saved->uploadedOffset != 0) {
        startOffset = saved->uploadedOffset;
    } else if (saved) {
        auto asking = upload->queryStatus();
        const HttpReply status = co_await std::move(asking);
        if (status.status == 308) {
            const std::optional<qint64> end = DriveUploadReplies::rangeEnd(status.headers);
            startOffset = end ? *end + 1 : 0;
        } else if (status.isSuccess()) {
            const std::optional<QString> id = DriveUploadReplies::fileID(status.body);
            if (id)
                co_return upload->complete(*id);
        } else if (status.status == 404 || status.status == 410) {
            AppLogger::log(QStringLiteral("[DriveUploader] probe returned ") + QString::number(status.status)
                    + QStringLiteral(" — clearing stale session state"),
                LogLevel::Warn);
            upload->forgetSession();
            throw TarnwickError::invalidSession(expiredSession);
        }
    }

    auto transferring = DriveChunkTransfer::run(upload, startOffset, reader);
    const QString id = co_await std::move(transferring);
    co_return id;
}

void DriveResumableUploader::storeMapping(const DriveCompletedUpload& upload)
{
    const QDateTime now = Clock::shared().now();
    const std::optional<LocalFileStat> recorded = upload.recordableSource();
    FileMappingStore::shared().upsertMapping(upload.filePath, upload.relativeTo, upload.rootID, upload.driveFileID,
        std::nullopt, now, std::nullopt, false, recorded ? std::optional<qint64>(recorded->size) : std::nullopt,
        recorded ? std::optional<QDateTime>(recorded->modified()) : std::nullopt, std::nullopt, now, upload.encrypted);
}

} // namespace tarnwick
