/*
 * Reads and writes the encryption config document in Dropbox with one client request per call:
 * upload sends the encoded config to "files/upload" with the overwrite arguments, and fetch
 * downloads it from "files/download" and decodes it. A client error that carries an HTTP status
 * becomes a Tarnwick error naming the step and the status. A client error without a status is
 * rethrown as the transport's own failure, the wrapped exception if there is one. A document that
 * fails to decode is logged and raised as badRequest, with the decoding error kept underneath.
 */
#include "app/providers/dropbox/dropbox_encryption_config_store.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/services/app_logger.h"
#include "core/decoding_error.h"

namespace tarnwick {

namespace {

// Picks the code from the status: 401 gives unauthorized, and 404 gives notFound only when
// `notFoundHasItsCode` is set (fetch sets it, upload does not); anything else gives badRequest.
// Example: a fetch answered 404 gives notFound "Failed to download config from Dropbox (HTTP
// 404)", while an upload answered 404 gives badRequest.
Error statusFailure(const QString& step, int status, bool notFoundHasItsCode)
{
    const TarnwickErrorCode code = status == 401 ? TarnwickErrorCode::unauthorized
        : status == 404 && notFoundHasItsCode    ? TarnwickErrorCode::notFound
                                                 : TarnwickErrorCode::badRequest;
    return makeTarnwickError(code, step + QStringLiteral(" (HTTP ") + QString::number(status) + u')');
}

// Prefers the exception the client error wraps, so the caller sees the transport's original
// failure; only a client error with nothing underneath is thrown as itself. Marked noreturn, so
// callers need no path after it.
[[noreturn]] void rethrowTransportFailure(const DropboxClientError& error)
{
    if (error.underlying())
        std::rethrow_exception(error.underlying());
    throw error;
}

} // namespace

QJsonObject DropboxEncryptionConfigStore::uploadArguments()
{
    return { { QStringLiteral("path"), configPath }, { QStringLiteral("mode"), QStringLiteral("overwrite") } };
}

QJsonObject DropboxEncryptionConfigStore::downloadArguments()
{
    return { { QStringLiteral("path"), configPath } };
}

QCoro::Task<void> DropboxEncryptionConfigStore::upload(EncryptionConfig config, Access access)
{
    DropboxClient client(access.accessToken, timeoutMilliseconds);
    // The status is carried out of the catch block and the Tarnwick error is thrown after it, so
    // the new error is not raised from inside the handler.
    std::optional<int> failedStatus;
    try {
        auto uploading = client.uploadContent(QStringLiteral("files/upload"), uploadArguments(), config.encoded());
        co_await std::move(uploading);
    } catch (const DropboxClientError& error) {
        // Without an HTTP answer nothing is known to be stored: the transport's error goes on as it is.
        if (!error.status())
            rethrowTransportFailure(error);
        // Only an answered request gets here; the log line below runs only when no error was
        // caught at all.
        failedStatus = error.status();
    }
    if (failedStatus)
        throw statusFailure(QStringLiteral("Failed to upload config to Dropbox"), *failedStatus, false);
    AppLogger::log(QStringLiteral("[EncryptionConfigService] Config uploaded successfully to Dropbox"), LogLevel::Info);
}

QCoro::Task<EncryptionConfig> DropboxEncryptionConfigStore::fetch(Access access)
{
    DropboxClient client(access.accessToken, timeoutMilliseconds);
    QByteArray document;
    std::optional<int> failedStatus;
    try {
        auto downloading = client.downloadContent(QStringLiteral("files/download"), downloadArguments());
        document = co_await std::move(downloading);
    } catch (const DropboxClientError& error) {
        if (!error.status())
            rethrowTransportFailure(error);
        // The same split as upload: no status means the request got no answer, and that failure is
        // passed on unchanged.
        failedStatus = error.status();
    }
    if (failedStatus)
        throw statusFailure(QStringLiteral("Failed to download config from Dropbox"), *failedStatus, true);
    try {
        // Only a DecodingError is caught here; any other exception from decode passes through
        // unchanged.
        const EncryptionConfig config = EncryptionConfig::decode(document);
        co_return config;
    } catch (const DecodingError& error) {
        AppLogger::log(
            QStringLiteral("[EncryptionConfigService] JSON Decoding failed: ") + error.description(), LogLevel::Error);
        // std::current_exception() attaches the decoding error as the underlying cause of the
        // badRequest error.
        throw makeTarnwickError(TarnwickErrorCode::badRequest,
            QStringLiteral("Config file corrupted or invalid format"), std::current_exception());
    }
}

} // namespace tarnwick
