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

} // namespace

QCoro::Task<QString> DropboxResumableUploader::uploadSmallFile(QString filePath, QString dropboxPath,
    std::shared_ptr<DropboxClient> client, ProgressHandler progress, UploadConfig config,
    CancellationToken cancellation)
{
    const QString name = QFileInfo(filePath).fileName();
    auto reading = runOnWorker([filePath] { return readWholeFile(filePath); });
    const QByteArray content = co_await std::move(reading);

    AppLogger::log(tag + QStringLiteral("Reporting initial progress: 0.0 for small file ") + name, LogLevel::Debug);
    if (progress)
        progress(0.0);
    // The request itself never shows more than half: the rest is Dropbox storing the file.
    const DropboxClient::TransferProgress requestProgress = [progress](qint64 completed, qint64 total) {
        if (progress)
            progress(total >= 1 ? std::min(static_cast<double>(completed) / static_cast<double>(total), 0.5) : 0.0);
    };

    const int attempts = config.maxRetries + 1;
    for (int attempt = 0;; ++attempt) {
        const double wait = (attempt + 1) * config.baseRetryDelay;
        std::exception_ptr failure;
        QString retryReason;
        try {
            std::optional<DropboxMetadata> stored;
            std::optional<DropboxClientError> routeError;
            try {
                auto uploading = client->upload(dropboxPath, content, requestProgress);
                stored = co_await std::move(uploading);
            } catch (const DropboxClientError& error) {
                routeError = error;
            }
            if (stored) {
                AppLogger::log(tag + QStringLiteral("Small file upload complete: 100% for ") + name, LogLevel::Debug);
                if (progress)
                    progress(1.0);
                co_return stored->pathOr(dropboxPath);
            }
            if (!routeError)
                throw TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server"));
            AppLogger::log(tag
                    + QStringLiteral("uploadSmallFile failed for file: %1 (attempt %2/%3), error: %4, description: %5")
                          .arg(name)
                          .arg(attempt + 1)
                          .arg(attempts)
                          .arg(routeError->detail(), routeError->description().toLower()),
                LogLevel::Error);
            if (routeError->isAuthError())
                throw TarnwickError::authFailure(QStringLiteral("Unauthorized"));
            if (routeError->isRateLimited()) {
                if (attempt >= config.maxRetries)
                    throw TarnwickError::retryableFailure(
                        QStringLiteral("Dropbox upload failed (network/rate limit) after %1 attempts: %2")
                            .arg(attempts)
                            .arg(routeError->description()),
                        2, std::nullopt);
                retryReason = QStringLiteral("rate limit/network error");
            } else {
                if (attempt >= config.maxRetries)
                    throw TarnwickError::networkFailure(QStringLiteral("Dropbox upload failed after %1 attempts: %2")
                                                            .arg(attempts)
                                                            .arg(routeError->description()));
                retryReason = QStringLiteral("other error");
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A cancelled upload ends here: it is neither retried nor waited for.
            cancellation.throwIfCancelled();
            bool authentication = false;
            try {
                std::rethrow_exception(failure);
            } catch (const TarnwickError& error) {
                authentication = error.errorCase() == TarnwickError::Case::authFailure;
            } catch (...) {
            }
            if (authentication || attempt >= config.maxRetries)
                std::rethrow_exception(failure);
            retryReason = QStringLiteral("exception: ") + describeException(failure);
        }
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
