/*
 * Carries out Box storage operations — listing folders, creating folders, uploading files — and
 * answers sign-in questions, all through the shared BoxAuthProvider, which holds the token, the
 * account and the cached root folder ID. Each operation gets its token from the given
 * TokenProvider, resolves the parent folder and sends through BoxHttp, or through
 * BoxResumableUploader for uploads. A failure is caught into an exception_ptr and mapped
 * afterwards by commonFailure or uploadFailure. These call handleAuthError, which on a 401
 * refreshes the token or clears it, and then pick an authentication error or a prefixed failure.
 */
#include "app/providers/box/box_driver.h"

#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/providers/box/box_driver_errors.h"
#include "app/providers/box/box_error_classifier.h"
#include "app/providers/box/box_folder_pages.h"
#include "app/providers/box/box_http.h"
#include "app/providers/box/box_item_values.h"
#include "app/providers/box/box_retry_policy.h"
#include "app/providers/box/box_token_provider.h"
#include "app/services/app_logger.h"
#include "app/services/preferences/box_upload_settings.h"
#include "core/file_system_error.h"
#include "core/local_file_stat.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BoxDriver] ");
const QString listingPrefix = QStringLiteral("Box folder listing failed: ");
const QString createFolderPrefix = QStringLiteral("Box create folder failed: ");
const QString uploadPrefix = QStringLiteral("Box upload failed: ");

// A tarnwick-domain notFound error; listFolderItems rethrows it as it is, without auth handling or
// a prefix.
Error folderNotFound()
{
    return makeTarnwickError(TarnwickErrorCode::notFound, QStringLiteral("Folder not found. Please refresh."));
}

// Throws the file system's error when the file's attributes cannot be read.
void checkAttributes(const QString& path)
{
    const std::optional<LocalFileStat> attributes = LocalFileStat::ofFile(path);
    if (!attributes)
        throw FileSystemError::fromErrno(QStringLiteral("read the attributes of"), path);
}

} // namespace

BoxDriver::BoxDriver(std::shared_ptr<BoxAuthProvider> authProvider)
    : m_authProvider(std::move(authProvider))
{
}

StorageProviderCapabilities BoxDriver::capabilities() const
{
    return { false, true, true, maximumFileSize };
}

// Returns a null pointer when the auth provider has no current access token; otherwise a
// BoxTokenProvider over the same auth provider.
QCoro::Task<std::shared_ptr<TokenProvider>> BoxDriver::tokenProvider()
{
    if (!m_authProvider->currentAccessToken())
        co_return std::shared_ptr<TokenProvider>();
    co_return std::make_shared<BoxTokenProvider>(m_authProvider);
}

QCoro::Task<bool> BoxDriver::isSignedIn()
{
    co_return m_authProvider->currentAccessToken().has_value();
}

QCoro::Task<std::optional<QString>> BoxDriver::userDisplayName()
{
    co_return m_authProvider->accountName();
}

QCoro::Task<std::optional<QString>> BoxDriver::userEmail()
{
    co_return m_authProvider->accountEmail();
}

// A missing cached ID and the ID "0", which resolveParentID uses for Box's root, both count as no
// chosen root folder.
QCoro::Task<std::optional<QString>> BoxDriver::rootFolderID()
{
    const std::optional<QString> folder = m_authProvider->folderID();
    if (!folder || *folder == QLatin1String("0"))
        co_return std::nullopt;
    co_return folder;
}

QCoro::Task<bool> BoxDriver::isInAppDataFolder(QString, std::shared_ptr<TokenProvider>)
{
    co_return false;
}

// An empty parent ID counts as absent. The fallback is the cached folder ID, then "0".
QCoro::Task<QString> BoxDriver::resolveParentID(std::optional<QString> parentID)
{
    if (parentID && !parentID->isEmpty())
        co_return *parentID;
    co_return m_authProvider->folderID().value_or(QStringLiteral("0"));
}

// A BoxUploadError counts when its case is unauthorized, or httpError with status 401. An Error
// outside the tarnwick domain counts when HTTPStatusError::statusOf gives 401. Everything else
// returns false.
bool BoxDriver::isUnauthorizedAnswer(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BoxUploadError& error) {
        return error.errorCase() == BoxUploadError::Case::unauthorized
            || (error.errorCase() == BoxUploadError::Case::httpError && error.status() == 401);
    } catch (const Error& error) {
        // The driver's own errors carry texts, not answers.
        if (error.domain() == QLatin1String(tarnwickErrorDomain))
            return false;
        return HTTPStatusError::statusOf(error) == 401;
    } catch (...) {
        return false;
    }
}

// Returns true only when a 401 was acted on: either the token was refreshed, or the refresh was
// refused and the token cleared. It returns false for a failure that is not a 401, without
// contacting the token service.
QCoro::Task<bool> BoxDriver::handleAuthError(std::exception_ptr failure)
{
    if (!isUnauthorizedAnswer(failure))
        co_return false;
    auto refreshing = m_authProvider->refreshAfterAuthFailure();
    const BoxAuthProvider::RefreshOutcome outcome = co_await std::move(refreshing);
    switch (outcome) {
    case BoxAuthProvider::RefreshOutcome::refreshed:
        break;
    case BoxAuthProvider::RefreshOutcome::refused: {
        auto clearing = m_authProvider->clearInvalidToken();
        co_await std::move(clearing);
        AppLogger::log(tag + QStringLiteral("Auth error detected, cleared invalid token"), LogLevel::Info);
        break;
    }
    case BoxAuthProvider::RefreshOutcome::unreachable:
        // Nothing is known about the sign-in yet: it stays, the request fails as it is, and the next one tries
        // again.
        AppLogger::log(tag
                + QStringLiteral("Auth error detected; the token service could not be reached, keeping "
                                 "the stored sign-in"),
            LogLevel::Info);
        co_return false;
    }
    co_return true;
}

// Tarnwick 401 errors that were already decided pass through unchanged. Next, a handled 401 gives
// authenticationFailed. Everything else becomes a failure with the prefix and the exception's
// description, keeping the original as its cause.
QCoro::Task<Error> BoxDriver::commonFailure(std::exception_ptr failure, QString prefix)
{
    // The authentication failure was decided where the 401 arrived; it passes as it is.
    const std::optional<Error> decided = BoxDriverErrors::tarnwickError(failure, 401);
    if (decided)
        co_return *decided;
    auto checking = handleAuthError(failure);
    const bool authentication = co_await std::move(checking);
    if (authentication)
        co_return BoxDriverErrors::authenticationFailed(failure);
    co_return BoxDriverErrors::failed(prefix + describeException(failure), failure);
}

// Never returns normally. The body text is wrapped in a Box 401 error so that handleAuthError
// treats it as an unauthorized answer, and the result is thrown as authenticationFailed or as a
// prefixed failure. Callers' code after the await is therefore not reached on a 401.
QCoro::Task<void> BoxDriver::authFailureStatus(QByteArray body, QString prefix)
{
    const QString text = BoxHttp::bodyText(body);
    auto checking = handleAuthError(std::make_exception_ptr(BoxDriverErrors::box401(text)));
    const bool authentication = co_await std::move(checking);
    if (authentication)
        throw BoxDriverErrors::authenticationFailed();
    throw BoxDriverErrors::failed(prefix + text);
}

QCoro::Task<QList<ProviderItem>> BoxDriver::listChildren(
    std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto listing = listFolderItems(std::move(parentID), std::move(tokenProvider), false);
    QList<ProviderItem> items = co_await std::move(listing);
    co_return items;
}

// Follows pages by marker until nextMarker returns an empty one; every marker already seen is
// handed back to it. Failures are stored and handled after the try block, because C++ does not
// allow co_await inside a catch handler.
QCoro::Task<QList<ProviderItem>> BoxDriver::listFolderItems(
    std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider, bool isRetry)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    auto resolving = resolveParentID(parentID);
    const QString folderID = co_await std::move(resolving);

    const auto pageUrl = [&folderID](const QString& marker) {
        return BoxFolderPages::pageUrl(folderID, QStringLiteral("type,id,name,size"), marker);
    };
    // Checks that the URL can be built before any request is sent.
    if (!pageUrl(QString()))
        throw BoxDriverErrors::failed(QStringLiteral("Invalid list folder URL"));

    QList<ProviderItem> items;
    QString marker;
    QSet<QString> markersSeen;
    std::exception_ptr failure;
    bool listRootInstead = false;
    try {
        for (;;) {
            const std::optional<QUrl> url = pageUrl(marker);
            if (!url)
                throw BoxDriverErrors::failed(QStringLiteral("Invalid list folder URL"));
            auto asking = BoxHttp::send("GET", BoxHttp::request(*url, token));
            const BoxReply reply = co_await std::move(asking);
            // Example: the cached root is "123" and parentID is absent. A 404 clears the cache and
            // lists again with isRetry set, so the parent is resolved afresh. A second 404 on that
            // retry throws folderNotFound.
            if (reply.status == 404) {
                // The backup root the sign-in cached may be gone: Box's root stands in for it.
                const QString cachedRoot = m_authProvider->folderID().value_or(QStringLiteral("0"));
                if (folderID != cachedRoot || isRetry)
                    throw folderNotFound();
                auto clearing = m_authProvider->clearCachedRootFolderID();
                co_await std::move(clearing);
                // A caller that named the folder explicitly gets folderNotFound, even though the
                // cache is cleared.
                if (parentID)
                    throw folderNotFound();
                listRootInstead = true;
                break;
            }
            if (reply.status == 401) {
                auto refusing = authFailureStatus(reply.body, listingPrefix);
                co_await std::move(refusing);
            }
            if (!reply.isSuccess())
                throw BoxDriverErrors::failed(listingPrefix + BoxHttp::bodyText(reply.body));
            const std::optional<QJsonObject> page = BoxHttp::jsonObject(reply.body);
            const QJsonValue entries = page ? page->value(QStringLiteral("entries")) : QJsonValue();
            // The whole page is rejected if "entries" is missing or any entry is not an object;
            // entries that providerItem declines are skipped silently.
            bool allObjects = entries.isArray();
            for (const QJsonValue& entry : entries.toArray())
                allObjects = allObjects && entry.isObject();
            if (!allObjects)
                throw BoxDriverErrors::failed(QStringLiteral("Invalid list folder response from Box"));
            const QJsonArray list = entries.toArray();
            for (const QJsonValue& entry : list) {
                const std::optional<ProviderItem> item = BoxItemValues::providerItem(entry.toObject());
                if (item)
                    items.append(*item);
            }
            marker = BoxFolderPages::nextMarker(*page, markersSeen);
            if (marker.isEmpty())
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The retry runs outside the catch handler for the same co_await rule. Its failures take the
    // normal mapping path below.
    if (listRootInstead) {
        try {
            auto listingRoot = listFolderItems(std::nullopt, tokenProvider, true);
            items = co_await std::move(listingRoot);
            co_return items;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure)
        co_return items;
    // folderNotFound and other tarnwick 404 errors leave unmapped.
    if (BoxDriverErrors::isTarnwickError(failure, 404))
        std::rethrow_exception(failure);
    auto mapping = commonFailure(failure, listingPrefix);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

// Posts the name and the parent ID. Success requires a string "id" in the answer. A 401 goes
// through authFailureStatus, and any other status throws a prefixed failure. Every throw from the
// try block, including these, is then mapped by commonFailure.
QCoro::Task<QString> BoxDriver::createFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    auto resolving = resolveParentID(parentID);
    const QString parent = co_await std::move(resolving);
    const std::optional<QUrl> url = BoxHttp::apiUrl(QStringLiteral("/2.0/folders"));
    if (!url)
        throw BoxDriverErrors::failed(QStringLiteral("Invalid create folder URL"));
    const QJsonObject body { { QStringLiteral("name"), name },
        { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), parent } } } };
    ProviderRequest request = BoxHttp::request(*url, token);
    request.setRawHeader("Content-Type", "application/json");

    std::exception_ptr failure;
    try {
        auto sending = BoxHttp::send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        const BoxReply reply = co_await std::move(sending);
        if (reply.isSuccess()) {
            const std::optional<QJsonObject> folder = BoxHttp::jsonObject(reply.body);
            const QJsonValue id = folder ? folder->value(QStringLiteral("id")) : QJsonValue();
            if (!id.isString())
                throw BoxDriverErrors::failed(QStringLiteral("Invalid create folder response from Box"));
            co_return id.toString();
        }
        if (reply.status == 401) {
            auto refusing = authFailureStatus(reply.body, createFolderPrefix);
            co_await std::move(refusing);
        }
        throw BoxDriverErrors::failed(createFolderPrefix + BoxHttp::bodyText(reply.body));
    } catch (...) {
        failure = std::current_exception();
    }
    auto mapping = commonFailure(failure, createFolderPrefix);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

// Converts settings in MiB to bytes and clamps them. The memory buffer is kept between 1 and 100
// MiB, so 0 gives 1 MiB and 250 gives 100 MiB. The large-file threshold is kept between 20 and 100
// MiB, so 8 gives 20 MiB. Recovery attempts never go below 0.
BoxResumableUploader::UploadConfig BoxDriver::uploadConfig()
{
    constexpr qint64 mebibyte = 1048576;
    return BoxResumableUploader::UploadConfig(
        std::clamp<qint64>(qint64(BoxUploadSettings::memoryBufferMB()) * mebibyte, mebibyte, 100 * mebibyte),
        std::max(BoxUploadSettings::errorRecoveryAttempts(), 0), 1.0, 5,
        std::clamp<qint64>(
            qint64(BoxUploadSettings::largeFileThresholdMB()) * mebibyte, 20 * mebibyte, 100 * mebibyte));
}

std::shared_ptr<ProviderErrorClassifier> BoxDriver::errorClassifier() const
{
    return std::make_shared<BoxErrorClassifier>();
}

std::shared_ptr<ProviderRetryPolicy> BoxDriver::retryPolicy() const
{
    return std::make_shared<BoxRetryPolicy>();
}

QCoro::Task<QString> BoxDriver::uploadFile(QString filePath, QString parentID,
    std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress, std::optional<QString> existingFileID,
    std::optional<QString> etag, std::optional<QString> name, CancellationToken cancellation)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    // Without an explicit name, the local file's name is used on Box.
    const QString remoteName = name ? *name : QFileInfo(filePath).fileName();
    auto resolving = resolveParentID(parentID);
    const QString parent = co_await std::move(resolving);
    // Read first, so that a missing file fails with the file system's error. An empty file goes up like any other.
    checkAttributes(filePath);

    std::exception_ptr failure;
    try {
        auto uploading = BoxResumableUploader::uploadFile(
            filePath, remoteName, parent, token, uploadConfig(), progress, existingFileID, etag, cancellation);
        const QString fileID = co_await std::move(uploading);
        co_return fileID;
    } catch (...) {
        failure = std::current_exception();
    }
    auto mapping = uploadFailure(failure);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

// A failure that is not a BoxUploadError takes the same route as commonFailure, except for the
// pass-through of already-decided errors. An httpError with status 401 gives authenticationFailed
// only when handleAuthError acted; otherwise it gives the answer's text. The unauthorized case
// gives authenticationFailed whatever the refresh outcome. Aborted, unexpected-response and
// invalid-session errors fall through to the upload prefix with the error's description.
QCoro::Task<Error> BoxDriver::uploadFailure(std::exception_ptr failure)
{
    std::optional<BoxUploadError> uploadError;
    try {
        std::rethrow_exception(failure);
    } catch (const BoxUploadError& error) {
        uploadError = error;
    } catch (...) {
    }
    if (!uploadError) {
        auto checking = handleAuthError(failure);
        const bool authentication = co_await std::move(checking);
        if (authentication)
            co_return BoxDriverErrors::authenticationFailed(failure);
        co_return BoxDriverErrors::failed(uploadPrefix + describeException(failure), failure);
    }
    switch (uploadError->errorCase()) {
    case BoxUploadError::Case::cannotOpenFile:
        co_return BoxDriverErrors::failed(
            QStringLiteral("Cannot read file: ") + describeException(uploadError->underlying()), failure);
    case BoxUploadError::Case::httpError: {
        const QString text = uploadError->message().value_or(QStringLiteral("Box upload failed"));
        AppLogger::log(
            tag + QStringLiteral("Upload error (status %1): ").arg(uploadError->status()) + text, LogLevel::Error);
        if (uploadError->status() == 401) {
            auto checking = handleAuthError(std::make_exception_ptr(BoxDriverErrors::box401(text)));
            const bool authentication = co_await std::move(checking);
            if (authentication)
                co_return BoxDriverErrors::authenticationFailed(failure);
        }
        co_return BoxDriverErrors::failed(text, failure);
    }
    case BoxUploadError::Case::unauthorized: {
        auto checking
            = handleAuthError(std::make_exception_ptr(BoxDriverErrors::box401(QStringLiteral("Unauthorized"))));
        co_await std::move(checking);
        co_return BoxDriverErrors::authenticationFailed(failure);
    }
    case BoxUploadError::Case::quotaExceeded:
        co_return BoxDriverErrors::failed(QStringLiteral("Box storage quota exceeded."), failure);
    case BoxUploadError::Case::aborted:
    case BoxUploadError::Case::unexpectedResponse:
    case BoxUploadError::Case::invalidSession:
        break;
    }
    co_return BoxDriverErrors::failed(uploadPrefix + uploadError->description(), failure);
}

} // namespace tarnwick
