// The single-request upload of a file below the session threshold (DropboxResumableUploader::uploadSmallFile).

#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/providers/dropbox/dropbox_resumable_uploader.h"
#include "app/services/app_logger.h"
#include "core/file_system_error.h"
#include "core/sleeper.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[DropboxResumableUploader] ");

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::fromDevice(file, QStringLiteral("open"), path);
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError::fromDevice(file, QStringLiteral("read"), path);
    return content;
}

// Seconds as a floating-point number always written with a fraction ("2.0", "0.5").
QString secondsText(double seconds)
{
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

// What the attempts of one small-file upload share.
struct SmallUpload {
    QString name;
    QString dropboxPath;
    QByteArray content;
    std::shared_ptr<DropboxClient> client;
    ProgressHandler progress;
    DropboxUploadConfig config;
    CancellationToken cancellation;

    int attempts() const { return config.maxRetries + 1; }
};

// One request's end: the stored path, or why the next attempt is worth making.
struct Attempt {
    std::optional<QString> storedPath;
    QString retryReason;
};

// One upload request. A refusal that the next attempt cannot change, and the last attempt's, are thrown.
QCoro::Task<Attempt> attemptUpload(SmallUpload upload, int attempt)
{
    // The request itself never shows more than half: the rest is Dropbox storing the file.
    const ProgressHandler progress = upload.progress;
    const DropboxClient::TransferProgress requestProgress = [progress](qint64 completed, qint64 total) {
        if (progress)
            progress(total >= 1 ? std::min(static_cast<double>(completed) / static_cast<double>(total), 0.5) : 0.0);
    };
    std::optional<DropboxMetadata> stored;
    std::optional<DropboxClientError> routeError;
    try {
        auto uploading = upload.client->upload(upload.dropboxPath, upload.content, requestProgress);
        stored = co_await std::move(uploading);
    } catch (const DropboxClientError& error) {
        routeError = error;
    }
    if (stored) {
        AppLogger::log(tag + QStringLiteral("Small file upload complete: 100% for ") + upload.name, LogLevel::Debug);
        if (progress)
            progress(1.0);
        co_return Attempt { stored->pathOr(upload.dropboxPath), {} };
    }
    if (!routeError)
        throw TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server"));
    AppLogger::log(tag
            + QStringLiteral("uploadSmallFile failed for file: %1 (attempt %2/%3), error: %4, description: %5")
                  .arg(upload.name)
                  .arg(attempt + 1)
                  .arg(upload.attempts())
                  .arg(routeError->detail(), routeError->description().toLower()),
        LogLevel::Error);
    if (routeError->isAuthError())
        throw TarnwickError::authFailure(QStringLiteral("Unauthorized"));
    const bool last = attempt >= upload.config.maxRetries;
    if (routeError->isRateLimited()) {
        if (last)
            throw TarnwickError::retryableFailure(
                QStringLiteral("Dropbox upload failed (network/rate limit) after %1 attempts: %2")
                    .arg(upload.attempts())
                    .arg(routeError->description()),
                2, std::nullopt);
        co_return Attempt { std::nullopt, QStringLiteral("rate limit/network error") };
    }
    if (last)
        throw TarnwickError::networkFailure(QStringLiteral("Dropbox upload failed after %1 attempts: %2")
                                                .arg(upload.attempts())
                                                .arg(routeError->description()));
    co_return Attempt { std::nullopt, QStringLiteral("other error") };
}

// Why an attempt that threw is tried again; throws again when it is not: a cancelled upload is neither retried nor
// waited for, a refused sign-in cannot change, and the last attempt is the last.
QString retryReasonAfter(const std::exception_ptr& failure, const SmallUpload& upload, int attempt)
{
    upload.cancellation.throwIfCancelled();
    bool authentication = false;
    try {
        std::rethrow_exception(failure);
    } catch (const TarnwickError& error) {
        authentication = error.errorCase() == TarnwickError::Case::authFailure;
    } catch (...) {
    }
    if (authentication || attempt >= upload.config.maxRetries)
        std::rethrow_exception(failure);
    return QStringLiteral("exception: ") + describeException(failure);
}

} // namespace

QCoro::Task<QString> DropboxResumableUploader::uploadSmallFile(QString filePath, QString dropboxPath,
    std::shared_ptr<DropboxClient> client, ProgressHandler progress, UploadConfig config,
    CancellationToken cancellation)
{
    SmallUpload upload { QFileInfo(filePath).fileName(), dropboxPath, {}, client, progress, config, cancellation };
    auto reading = runOnWorker([filePath] { return readWholeFile(filePath); });
    upload.content = co_await std::move(reading);

    AppLogger::log(
        tag + QStringLiteral("Reporting initial progress: 0.0 for small file ") + upload.name, LogLevel::Debug);
    if (progress)
        progress(0.0);
    for (int attempt = 0;; ++attempt) {
        const double wait = (attempt + 1) * config.baseRetryDelay;
        std::exception_ptr failure;
        Attempt tried;
        try {
            auto trying = attemptUpload(upload, attempt);
            tried = co_await std::move(trying);
        } catch (...) {
            failure = std::current_exception();
        }
        if (tried.storedPath)
            co_return *tried.storedPath;
        const QString retryReason = failure ? retryReasonAfter(failure, upload, attempt) : tried.retryReason;
        AppLogger::log(
            tag + QStringLiteral("Retrying small file upload after %1s delay (%2)").arg(secondsText(wait), retryReason),
            LogLevel::Debug);
        cancellation.throwIfCancelled();
        auto waiting
            = Sleeper::shared().sleepCancellable(std::chrono::milliseconds(qRound64(wait * 1000.0)), cancellation);
        co_await std::move(waiting);
        cancellation.throwIfCancelled();
    }
}

} // namespace tarnwick
