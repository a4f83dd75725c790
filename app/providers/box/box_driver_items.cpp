// BoxDriver's operations on existing items: download, deletion, existence, lookup, metadata, copy and revisions.

#include "app/providers/box/box_driver.h"

#include "app/encryption/download_delivery.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/http_status_error.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/providers/box/box_driver_errors.h"
#include "app/providers/box/box_http.h"
#include "app/providers/box/box_item_values.h"
#include "app/services/app_logger.h"
#include "core/retry/http_parsing.h"
#include "core/sleeper.h"
#include "core/storage/provider_child_lookup.h"
#include "core/uploads/internet_date_time.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick {

namespace {

// Prefixes for log lines and for the texts of failures; each operation passes its own prefix to
// commonFailure and authFailureStatus.
const QString tag = QStringLiteral("[BoxDriver] ");
const QString downloadPrefix = QStringLiteral("Box download failed: ");
const QString deletePrefix = QStringLiteral("Box delete failed: ");
const QString metadataPrefix = QStringLiteral("Box metadata retrieval failed: ");
const QString revisionsPrefix = QStringLiteral("Box revision listing failed: ");

// An answer that says the content is on its way but not here yet.
bool isNotReady(const BoxReply& reply)
{
    // Both 202 and 204 keep downloadFile's retry loop going; any other status, success or error,
    // ends it.
    return reply.status == 202 || reply.status == 204;
}

std::chrono::milliseconds notReadyWait(const BoxReply& reply)
{
    // Box's Retry-After value is handed to the shared parser as a one-entry header map, with the
    // current UTC time for a date form. No usable value waits one second, and the wait is held to
    // 0–60 seconds: Retry-After 3 gives 3000 ms, and 120 is held to 60000 ms.
    const std::optional<double> asked = HTTPParsing::retryAfter(
        { { QStringLiteral("Retry-After"), QString::fromLatin1(reply.retryAfter) } }, QDateTime::currentDateTimeUtc());
    const double seconds = std::clamp(asked.value_or(1.0), 0.0, double(BoxDriver::longestNotReadyWaitSeconds));
    return std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
}

QString isoWithMilliseconds(const QDateTime& date)
{
    // UTC text with three-digit milliseconds and a trailing Z, used for the time of a current
    // revision that has no version id.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace

// Asks for the content with the bearer token and follows one redirect. It asks again while Box
// answers not ready, then has the delivery finish on a worker. Every failure inside the try block
// is mapped by commonFailure with the download prefix and rethrown.
QCoro::Task<void> BoxDriver::downloadFile(QString fileID, QString destinationPath, std::optional<QString> revisionID,
    std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    QString path = QStringLiteral("/2.0/files/") + fileID + QStringLiteral("/content");
    // An empty revision id asks for the present content, like the empty id listRevisions can give
    // the current version.
    if (revisionID && !revisionID->isEmpty())
        path += QStringLiteral("?version=") + *revisionID;
    const std::optional<QUrl> url = BoxHttp::apiUrl(path);
    // This throw comes before the try block, so it is not passed through commonFailure.
    if (!url)
        throw BoxDriverErrors::failed(QStringLiteral("Invalid download URL"));
    if (progress)
        progress(0);

    // The failure is kept and mapped after the try block, because a coroutine cannot co_await
    // inside a catch handler.
    std::exception_ptr failure;
    try {
        BoxReply reply;
        std::shared_ptr<DownloadDelivery> delivery;
        // attempt runs from 0 to downloadNotReadyRetries, so there are at most six requests and
        // five waits: a 202 on attempt 5 throws "not ready after 6 attempts".
        for (int attempt = 0;; ++attempt) {
            // Each attempt delivers afresh: what a "not ready" answer brought is not the file.
            delivery = std::make_shared<DownloadDelivery>(destinationPath);
            auto asking = BoxHttp::download(BoxHttp::request(*url, token), delivery);
            reply = co_await std::move(asking);
            // Only an absolute, strictly encoded location is followed; a redirect without one
            // stays as the reply and is left to the status checks below.
            if (reply.status == 302 || reply.status == 301) {
                const QUrl location = QUrl::fromEncoded(reply.location, QUrl::StrictMode);
                if (!reply.location.isEmpty() && location.isValid() && !location.isRelative()) {
                    // The download link needs no token, and must not be handed one: it may lie on another host.
                    auto following = BoxHttp::download(BoxHttp::request(location, std::nullopt), delivery);
                    reply = co_await std::move(following);
                    // A failed follow throws a plain "Download failed", which then goes to
                    // commonFailure like every failure here.
                    if (!reply.isSuccess())
                        throw BoxDriverErrors::failed(QStringLiteral("Download failed"));
                }
            }
            // The not-ready test reads the final reply, so a followed link that answers 202 also
            // waits and is asked again.
            if (!isNotReady(reply))
                break;
            // Box is still preparing the content: an empty answer is not the file.
            if (attempt >= downloadNotReadyRetries)
                throw BoxDriverErrors::failed(
                    downloadPrefix + QStringLiteral("the file was still not ready after %1 attempts").arg(attempt + 1));
            auto waiting = Sleeper::shared().sleep(notReadyWait(reply));
            co_await std::move(waiting);
        }
        // A 401 goes to authFailureStatus with the body and prefix; if that returns, the status
        // check below still applies.
        if (reply.status == 401) {
            auto refusing = authFailureStatus(reply.body, downloadPrefix);
            co_await std::move(refusing);
        }
        if (!reply.isSuccess())
            throw BoxDriverErrors::failed(downloadPrefix + BoxHttp::bodyText(reply.body));
        // The second progress value is the byte count the delivery received, reported before
        // finish() runs.
        if (progress)
            progress(static_cast<double>(delivery->received()));
        // finish() runs off the calling thread; the lambda holds the delivery by shared pointer,
        // so it lives until the worker is done.
        auto delivering = runOnWorker([delivery] { delivery->finish(); });
        co_await std::move(delivering);
        AppLogger::log(tag + QStringLiteral("Successfully downloaded & decrypted file: ") + fileID, LogLevel::Info);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    auto mapping = commonFailure(failure, downloadPrefix);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

// Deletes the id as a file and, on 404, as a folder with recursive=true. The status that decides
// is the last request's, so a 404 for the folder too is a failure, mapped by commonFailure like
// the rest.
QCoro::Task<void> BoxDriver::deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    const std::optional<QUrl> fileUrl = BoxHttp::apiUrl(QStringLiteral("/2.0/files/") + remoteID);
    if (!fileUrl)
        throw BoxDriverErrors::failed(QStringLiteral("Invalid delete URL"));

    std::exception_ptr failure;
    try {
        auto deleting = BoxHttp::send("DELETE", BoxHttp::request(*fileUrl, token));
        BoxReply reply = co_await std::move(deleting);
        if (reply.status == 404) {
            // Not a file: the id is taken for a folder, removed with everything in it by Box.
            const std::optional<QUrl> folderUrl
                = BoxHttp::apiUrl(QStringLiteral("/2.0/folders/") + remoteID + QStringLiteral("?recursive=true"));
            if (!folderUrl)
                throw BoxDriverErrors::failed(QStringLiteral("Invalid folder delete URL"));
            auto deletingFolder = BoxHttp::send("DELETE", BoxHttp::request(*folderUrl, token));
            reply = co_await std::move(deletingFolder);
        }
        if (reply.status == 401) {
            auto refusing = authFailureStatus(reply.body, deletePrefix);
            co_await std::move(refusing);
        }
        if (!reply.isSuccess())
            throw BoxDriverErrors::failed(deletePrefix + BoxHttp::bodyText(reply.body));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    auto mapping = commonFailure(failure, deletePrefix);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

// Asks for the id as a file, then as a folder on 404. Only a success or a final 404 ends without a
// throw.
QCoro::Task<bool> BoxDriver::validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    const std::optional<QUrl> fileUrl = BoxHttp::apiUrl(QStringLiteral("/2.0/files/") + remoteID);
    const std::optional<QUrl> folderUrl = BoxHttp::apiUrl(QStringLiteral("/2.0/folders/") + remoteID);
    // An id that makes no valid URL counts as absent rather than failing.
    if (!fileUrl || !folderUrl)
        co_return false;

    std::exception_ptr failure;
    BoxReply reply;
    try {
        auto asking = BoxHttp::send("GET", BoxHttp::request(*fileUrl, token));
        reply = co_await std::move(asking);
        if (reply.status == 404) {
            auto askingFolder = BoxHttp::send("GET", BoxHttp::request(*folderUrl, token));
            reply = co_await std::move(askingFolder);
        }
    } catch (...) {
        failure = std::current_exception();
        // A request that threw leaves status 0, which makes the message below use the exception's
        // description instead of a body.
        reply = BoxReply();
    }
    if (!failure && reply.isSuccess())
        co_return true;
    // Box answers 404 for an id that is neither a file nor a folder, and for an item in the trash.
    if (!failure && reply.status == 404)
        co_return false;
    // A 401 answer becomes a "Box" 401 error, so handleAuthError reads it like a thrown one; true
    // from it throws code 401 with that error underneath.
    if (!failure && reply.status == 401)
        failure = std::make_exception_ptr(BoxDriverErrors::box401(BoxHttp::bodyText(reply.body)));
    if (failure) {
        auto checking = handleAuthError(failure);
        if (co_await std::move(checking))
            throw BoxDriverErrors::authenticationFailed(failure);
    } else {
        // A plain non-success status such as 500 is carried as an HTTPStatusError underneath the
        // code 400 failure, whose text is the answer body.
        failure = std::make_exception_ptr(HTTPStatusError(reply.status));
    }
    // Any other answer says nothing about the item: the caller must not take it for gone.
    throw BoxDriverErrors::failed(QStringLiteral("Box could not check ") + remoteID + QStringLiteral(": ")
            + (reply.status ? BoxHttp::bodyText(reply.body) : describeException(failure)),
        failure);
}

QCoro::Task<std::optional<QString>> BoxDriver::findFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    // The whole paged listing is read before matching, so a name that is absent costs a full
    // listing of the folder.
    auto listing = listFolderItems(std::move(parentID), std::move(tokenProvider), false);
    const QList<ProviderItem> items = co_await std::move(listing);
    co_return ProviderChildLookup::findFolderID(name, items, providerID());
}

QCoro::Task<std::optional<QString>> BoxDriver::findChild(
    QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    // Matching is left to ProviderChildLookup with Box's provider id, over every entry the paged
    // listing returned.
    auto listing = listFolderItems(parentID, std::move(tokenProvider), false);
    const QList<ProviderItem> items = co_await std::move(listing);
    co_return ProviderChildLookup::findFileID(name, items, providerID());
}

// A file object whose values do not read fails here as a plain code 400 from
// BoxDriverErrors::failed; request failures are already mapped inside fileObject.
QCoro::Task<FileMetadata> BoxDriver::metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto fetching = fileObject(std::move(fileID), std::move(tokenProvider));
    const QJsonObject item = co_await std::move(fetching);
    const std::optional<FileMetadata> values = BoxItemValues::metadata(item);
    if (!values)
        throw BoxDriverErrors::failed(QStringLiteral("Invalid metadata response from Box"));
    co_return *values;
}

// Shared by metadata() and listRevisions(): a GET of the file object, with a 401 sent to
// authFailureStatus. Any other non-success fails with the metadata prefix, and so does a body that
// is not a JSON object.
QCoro::Task<QJsonObject> BoxDriver::fileObject(QString fileID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    const std::optional<QUrl> url = BoxHttp::apiUrl(QStringLiteral("/2.0/files/") + fileID);
    if (!url)
        throw BoxDriverErrors::failed(QStringLiteral("Invalid metadata URL"));

    std::exception_ptr failure;
    try {
        auto asking = BoxHttp::send("GET", BoxHttp::request(*url, token));
        const BoxReply reply = co_await std::move(asking);
        if (reply.status == 401) {
            auto refusing = authFailureStatus(reply.body, metadataPrefix);
            co_await std::move(refusing);
        }
        if (!reply.isSuccess())
            throw BoxDriverErrors::failed(metadataPrefix + BoxHttp::bodyText(reply.body));
        const std::optional<QJsonObject> item = BoxHttp::jsonObject(reply.body);
        if (!item)
            throw BoxDriverErrors::failed(QStringLiteral("Invalid metadata response from Box"));
        co_return *item;
    } catch (...) {
        failure = std::current_exception();
    }
    auto mapping = commonFailure(failure, metadataPrefix);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

QCoro::Task<QString> BoxDriver::copyFolder(
    QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    // A fresh set for each top-level copy; the recursion shares it, so every level skips folders
    // made anywhere in this copy.
    auto copying = copyTree(sourceFolderID, targetParentID, tokenProvider, std::make_shared<QSet<QString>>());
    const QString copyID = co_await std::move(copying);
    co_return copyID;
}

// Reads the source folder's name and creates a folder of that name under the resolved target. Then
// it copies each child into it: folders by recursion, files by Box's copy call.
QCoro::Task<QString> BoxDriver::copyTree(QString sourceFolderID, QString targetParentID,
    std::shared_ptr<TokenProvider> tokenProvider, std::shared_ptr<QSet<QString>> made)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    // An empty target becomes the cached backup root or "0".
    auto resolving = resolveParentID(targetParentID);
    const QString target = co_await std::move(resolving);
    const std::optional<QUrl> sourceUrl = BoxHttp::apiUrl(QStringLiteral("/2.0/folders/") + sourceFolderID);
    if (!sourceUrl)
        throw BoxDriverErrors::failed(QStringLiteral("Invalid copy folder URL"));
    auto asking = BoxHttp::send("GET", BoxHttp::request(*sourceUrl, token));
    const BoxReply source = co_await std::move(asking);
    // Source lookups are not mapped through commonFailure: a non-success answer, a body that is
    // not an object, or a missing name is one code 400 failure.
    const std::optional<QJsonObject> folder = source.isSuccess() ? BoxHttp::jsonObject(source.body) : std::nullopt;
    if (!folder || !folder->value(QStringLiteral("name")).isString())
        throw BoxDriverErrors::failed(QStringLiteral("Failed to get source folder metadata"));

    auto creating = createFolder(folder->value(QStringLiteral("name")).toString(), target, tokenProvider);
    const QString copyID = co_await std::move(creating);
    // The new id is recorded before the source is listed. Copying folder A into A makes the copy a
    // child of A, and skipping it stops the walk from copying the copy.
    made->insert(copyID);
    auto listing = listFolderItems(sourceFolderID, tokenProvider, false);
    const QList<ProviderItem> children = co_await std::move(listing);
    for (const ProviderItem& child : children) {
        // The copy never walks into what it is making: a target inside the source would never end.
        if (made->contains(child.id))
            continue;
        if (child.isFolder) {
            auto copying = copyTree(child.id, copyID, tokenProvider, made);
            co_await std::move(copying);
            continue;
        }
        const std::optional<QUrl> copyUrl
            = BoxHttp::apiUrl(QStringLiteral("/2.0/files/") + child.id + QStringLiteral("/copy"));
        // A child whose id makes no URL is skipped like a failed copy.
        if (!copyUrl)
            continue;
        const QJsonObject body { { QStringLiteral("name"), child.name },
            { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), copyID } } } };
        ProviderRequest request = BoxHttp::request(*copyUrl, token);
        request.setRawHeader("Content-Type", "application/json");
        // Each file is copied by Box; one that fails is left out and the copy goes on.
        try {
            // The reply's status is not read, and a thrown request is swallowed, so file copies
            // never stop the walk.
            auto copyingFile = BoxHttp::send("POST", request, QJsonDocument(body).toJson());
            co_await std::move(copyingFile);
        } catch (...) {
        }
    }
    // The id of the folder created at this level; copyFolder returns the top one.
    co_return copyID;
}

// Lists earlier versions from /versions, then reads the current version from the file object and
// puts it in front.
QCoro::Task<QList<FileRevision>> BoxDriver::listRevisions(QString fileID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto fetchingToken = tokenProvider->accessToken();
    const QString token = co_await std::move(fetchingToken);
    const std::optional<QUrl> url
        = BoxHttp::apiUrl(QStringLiteral("/2.0/files/") + fileID + QStringLiteral("/versions"));
    if (!url)
        throw BoxDriverErrors::failed(QStringLiteral("Invalid revisions URL"));

    std::exception_ptr failure;
    try {
        auto asking = BoxHttp::send("GET", BoxHttp::request(*url, token));
        const BoxReply reply = co_await std::move(asking);
        QList<FileRevision> earlier;
        // listed stays false for 403 and 404, which are taken as no earlier versions; the result
        // then holds only the current one.
        bool listed = reply.isSuccess();
        // A 401 is checked through handleAuthError. When that answers false, 401 is neither 403
        // nor 404, so it fails below with the revisions prefix.
        if (reply.status == 401) {
            auto checking
                = handleAuthError(std::make_exception_ptr(BoxDriverErrors::box401(BoxHttp::bodyText(reply.body))));
            const bool authentication = co_await std::move(checking);
            if (authentication)
                throw BoxDriverErrors::authenticationFailed();
        }
        if (!listed && reply.status != 403 && reply.status != 404)
            throw BoxDriverErrors::failed(revisionsPrefix + BoxHttp::bodyText(reply.body));
        if (listed) {
            const std::optional<QJsonObject> answer = BoxHttp::jsonObject(reply.body);
            const QJsonValue entries = answer ? answer->value(QStringLiteral("entries")) : QJsonValue();
            if (!entries.isArray())
                throw BoxDriverErrors::failed(QStringLiteral("Invalid revisions response from Box"));
            // An entry that is not an object fails the whole listing, while an object that
            // parseVersionEntry rejects is only dropped.
            for (const QJsonValue& entry : entries.toArray()) {
                if (!entry.isObject())
                    throw BoxDriverErrors::failed(QStringLiteral("Invalid revisions response from Box"));
                const std::optional<FileRevision> revision = BoxItemValues::parseVersionEntry(entry.toObject());
                if (revision)
                    earlier.append(*revision);
            }
        }
        // The current version comes first, under its own version id like every other.
        auto reading = fileObject(fileID, tokenProvider);
        const QJsonObject file = co_await std::move(reading);
        QList<FileRevision> revisions;
        // The version id from currentVersion is preferred; otherwise the metadata values are used,
        // with the time formatted by isoWithMilliseconds; a file object with neither fails.
        if (const std::optional<FileRevision> current = BoxItemValues::currentVersion(file))
            revisions.append(*current);
        else if (const std::optional<FileMetadata> values = BoxItemValues::metadata(file))
            // A file object without a version id: the empty id downloads the present content.
            revisions.append(FileRevision { QString(),
                values->modifiedTime ? std::optional(isoWithMilliseconds(*values->modifiedTime)) : std::nullopt,
                values->size, values->name });
        else
            throw BoxDriverErrors::failed(QStringLiteral("Invalid metadata response from Box"));
        // The earlier versions follow in the order Box listed them.
        revisions.append(earlier);
        co_return revisions;
    } catch (...) {
        failure = std::current_exception();
    }
    auto mapping = commonFailure(failure, revisionsPrefix);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

} // namespace tarnwick
