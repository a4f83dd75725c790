/*
 * Keeps the encryption config document on Box as a file in a .tarnwick folder under Box's root, or
 * in a folder the caller names. Upload and fetch pick the folder the same way, then find the
 * config file by paging through the folder's listing with searchFolder. Upload sends the document
 * as a multipart form: as a new version when the file exists, as a new file otherwise. Fetch
 * downloads it, following Box's redirect without the token, and decodes it. HTTP failures become
 * Tarnwick errors whose code follows the status through statusFailure.
 */
#include "app/providers/box/box_encryption_config_store.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/box/box_folder_pages.h"
#include "app/providers/box/box_http.h"
#include "app/services/app_logger.h"
#include "core/decoding_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

namespace tarnwick {

namespace {

// The tag names the config service in log lines; configFileName is the name EncryptionConfig
// declares, used both to search and to upload.
const QString tag = QStringLiteral("[EncryptionConfigService] ");
const QString appFolderName = QStringLiteral(".tarnwick");
const QString configFileName = QString::fromLatin1(EncryptionConfig::fileName);

// One entry of a folder listing; members missing or null are absent, any other type fails the whole listing.
struct BoxItem {
    // Optional fields, so an entry lacking an id, name or type still decodes and is judged by the
    // callers.
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> type;
};

// Missing and null read as absent; any other non-string throws DecodingError naming the key, so
// one bad member fails the whole page.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodingError::typeMismatch(key, QStringLiteral("String"));
    return value.toString();
}

// One page of a listing: the JSON object, and its "entries" (a page without them holds none). Throws DecodingError.
struct ListingPage {
    QJsonObject object;
    QList<BoxItem> entries;
};

ListingPage decodePage(const QByteArray& body)
{
    // A body that is not JSON, or not an object, is dataCorrupted. A missing or null entries
    // member yields an empty page, while a non-array or a non-object entry is a type mismatch.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw DecodingError::dataCorrupted(QStringLiteral("The Box listing is not a JSON object"));
    ListingPage page { document.object(), {} };
    const QJsonValue entries = page.object.value(QStringLiteral("entries"));
    if (entries.isUndefined() || entries.isNull())
        return page;
    if (!entries.isArray())
        throw DecodingError::typeMismatch(QStringLiteral("entries"), QStringLiteral("Array"));
    for (const QJsonValue& entry : entries.toArray()) {
        if (!entry.isObject())
            throw DecodingError::typeMismatch(QStringLiteral("entries"), QStringLiteral("Dictionary"));
        const QJsonObject object = entry.toObject();
        page.entries.append({ optionalText(object, QStringLiteral("id")), optionalText(object, QStringLiteral("name")),
            optionalText(object, QStringLiteral("type")) });
    }
    return page;
}

// The first entry of the type and name; it decides even when it has no id.
std::optional<BoxItem> firstMatch(const QList<BoxItem>& items, const QString& type, const QString& name)
{
    // The optionals are compared, so an entry without a type or name never matches. The first
    // match wins even without an id, and the callers then treat the search as finding nothing
    // usable instead of looking further.
    for (const BoxItem& item : items) {
        if (item.type == type && item.name == name)
            return item;
    }
    return std::nullopt;
}

Error statusFailure(const QString& step, int status, bool keepsNotFound)
{
    // 401 is always unauthorized; 404 is notFound only where the caller keeps it, as fetch does,
    // else badRequest. For example, a refused root listing with 404 gives badRequest "Failed to
    // list Box root (HTTP 404)".
    const TarnwickErrorCode code = status == 401 ? TarnwickErrorCode::unauthorized
        : status == 404 && keepsNotFound         ? TarnwickErrorCode::notFound
                                                 : TarnwickErrorCode::badRequest;
    return makeTarnwickError(code, step + QStringLiteral(" (HTTP ") + QString::number(status) + u')');
}

Error failure(TarnwickErrorCode code, const QString& message)
{
    return makeTarnwickError(code, message);
}

// A GET carrying the token, shared by the paged search and the config download.
QCoro::Task<BoxReply> get(QUrl url, QString accessToken)
{
    auto asking = BoxHttp::send("GET", BoxHttp::request(url, accessToken));
    const BoxReply reply = co_await std::move(asking);
    co_return reply;
}

// What a search of one folder found: the first entry of a type and name over all its pages, or the status of the
// page Box would not list.
struct FolderSearch {
    std::optional<BoxItem> match;
    int failedStatus = 0;
};

// Throws DecodingError for a page that does not read as a listing.
QCoro::Task<FolderSearch> searchFolder(QString folderID, QString accessToken, QString type, QString name)
{
    // marker starts empty for the first page; markersSeen lasts the whole search and goes to
    // nextMarker with every page.
    QString marker;
    QSet<QString> markersSeen;
    for (;;) {
        const std::optional<QUrl> url = BoxFolderPages::pageUrl(folderID, QStringLiteral("type,id,name"), marker);
        if (!url)
            throw failure(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box list URL"));
        auto listing = get(*url, accessToken);
        const BoxReply reply = co_await std::move(listing);
        // Only 200 counts as a page; any other status ends the search with that status and no
        // match, for the caller to map.
        if (reply.status != 200)
            co_return FolderSearch { std::nullopt, reply.status };
        const ListingPage page = decodePage(reply.body);
        const std::optional<BoxItem> match = firstMatch(page.entries, type, name);
        marker = BoxFolderPages::nextMarker(page.object, markersSeen);
        // The search stops at the first page with a match, or when nextMarker gives an empty
        // marker, so a match on page one never fetches page two.
        if (match || marker.isEmpty())
            co_return FolderSearch { match, 0 };
    }
}

} // namespace

// A multipart/form-data body with two parts, the attributes JSON then the file under the name
// encryption_config.json. Each part opens with --boundary, and the body closes with --boundary--.
// The boundary must not occur in either part; upload makes it from a fresh UUID.
QByteArray BoxEncryptionConfigStore::uploadBody(
    const QByteArray& attributes, const QByteArray& document, const QByteArray& boundary)
{
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"attributes\"\r\n";
    body += "Content-Type: application/json\r\n\r\n";
    body += attributes;
    body += "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"encryption_config.json\"\r\n";
    body += "Content-Type: application/json\r\n\r\n";
    body += document;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// Searches Box's root "0" for a folder named .tarnwick and returns its id; otherwise it creates
// one there. A match without an id also leads to a new folder, and the create answer must carry a
// string id.
QCoro::Task<QString> BoxEncryptionConfigStore::ensureBoxAppFolder(QString accessToken)
{
    auto searching = searchFolder(QStringLiteral("0"), accessToken, QStringLiteral("folder"), appFolderName);
    const FolderSearch root = co_await std::move(searching);
    if (root.failedStatus)
        throw statusFailure(QStringLiteral("Failed to list Box root"), root.failedStatus, false);
    if (root.match && root.match->id)
        co_return *root.match->id;

    const std::optional<QUrl> createUrl = BoxHttp::apiUrl(QStringLiteral("/2.0/folders"));
    if (!createUrl)
        throw failure(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box create folder URL"));
    ProviderRequest request = BoxHttp::request(*createUrl, accessToken);
    request.setRawHeader("Content-Type", "application/json");
    const QJsonObject body { { QStringLiteral("name"), appFolderName },
        { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), QStringLiteral("0") } } } };
    auto creating = BoxHttp::send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    const BoxReply created = co_await std::move(creating);
    if (!created.isSuccess())
        throw statusFailure(QStringLiteral("Failed to create .tarnwick folder on Box"), created.status, false);
    const std::optional<QJsonObject> folder = BoxHttp::jsonObject(created.body);
    const QJsonValue id = folder ? folder->value(QStringLiteral("id")) : QJsonValue();
    if (!id.isString())
        throw failure(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box create folder response"));
    co_return id.toString();
}

// Used by upload: an undecodable listing, a refused listing (its status is not read) or a match
// with a missing or empty id all give nothing, so upload creates a new file.
QCoro::Task<std::optional<QString>> BoxEncryptionConfigStore::findBoxConfigFileID(QString folderID, QString accessToken)
{
    FolderSearch search;
    try {
        auto searching = searchFolder(folderID, accessToken, QStringLiteral("file"), configFileName);
        search = co_await std::move(searching);
    } catch (const DecodingError&) {
        co_return std::nullopt;
    }
    if (!search.match || !search.match->id || search.match->id->isEmpty())
        co_return std::nullopt;
    co_return search.match->id;
}

QCoro::Task<void> BoxEncryptionConfigStore::upload(EncryptionConfig config, Access access)
{
    const QByteArray document = config.encoded();
    QString folderID;
    // A non-empty folder id from the caller is used as given; otherwise the .tarnwick folder is
    // found or created.
    if (access.folderID && !access.folderID->isEmpty()) {
        folderID = *access.folderID;
    } else {
        auto ensuring = ensureBoxAppFolder(access.accessToken);
        folderID = co_await std::move(ensuring);
    }
    auto finding = findBoxConfigFileID(folderID, access.accessToken);
    const std::optional<QString> fileID = co_await std::move(finding);
    // A fresh UUID, uppercased and without braces, serves as the multipart boundary.
    const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();

    std::optional<QUrl> url;
    QJsonObject attributes { { QStringLiteral("name"), configFileName } };
    // An existing file gets a new version at its content URL, with only the name in attributes; a
    // new file also names its parent folder.
    if (fileID) {
        url = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/") + *fileID + QStringLiteral("/content"));
        if (!url)
            throw failure(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box version upload URL"));
        AppLogger::log(
            tag + QStringLiteral("Box config file exists, uploading as new version (file_id=") + *fileID + u')',
            LogLevel::Debug);
    } else {
        url = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/content"));
        if (!url)
            throw failure(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box upload URL"));
        attributes.insert(QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), folderID } });
    }
    ProviderRequest request = BoxHttp::request(*url, access.accessToken, uploadTimeoutMilliseconds);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    const QByteArray body = uploadBody(QJsonDocument(attributes).toJson(QJsonDocument::Compact), document, boundary);
    auto sending = BoxHttp::send("POST", request, body);
    const BoxReply reply = co_await std::move(sending);
    // Only a success stores the document: without it the key could not be recovered on another computer.
    if (!reply.isSuccess())
        throw statusFailure(QStringLiteral("Failed to upload config to Box"), reply.status, false);
    AppLogger::log(tag + QStringLiteral("Config uploaded successfully to Box"), LogLevel::Info);
}

// Finds the folder as upload does, then the config file in it. A refused listing maps through
// statusFailure with 404 kept as notFound, and a file that is absent or lacks an id is notFound
// too.
QCoro::Task<EncryptionConfig> BoxEncryptionConfigStore::fetch(Access access)
{
    QString folderID;
    if (access.folderID && !access.folderID->isEmpty()) {
        folderID = *access.folderID;
    } else {
        auto ensuring = ensureBoxAppFolder(access.accessToken);
        folderID = co_await std::move(ensuring);
    }
    auto searching = searchFolder(folderID, access.accessToken, QStringLiteral("file"), configFileName);
    const FolderSearch search = co_await std::move(searching);
    if (search.failedStatus)
        throw statusFailure(QStringLiteral("Failed to list Box .tarnwick folder"), search.failedStatus, true);
    const std::optional<BoxItem>& file = search.match;
    if (!file || !file->id)
        throw failure(TarnwickErrorCode::notFound, QStringLiteral("Configuration file not found in Box"));

    const std::optional<QUrl> downloadUrl
        = BoxHttp::apiUrl(QStringLiteral("/2.0/files/") + *file->id + QStringLiteral("/content"));
    if (!downloadUrl)
        throw failure(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box download URL"));
    // The first GET carries the token; only the followed link goes without it.
    auto downloading = get(*downloadUrl, access.accessToken);
    BoxReply download = co_await std::move(downloading);
    // Box answers with a redirect to a download link, which takes no token.
    if ((download.status == 301 || download.status == 302) && !download.location.isEmpty()) {
        const QUrl link = QUrl::fromEncoded(download.location, QUrl::StrictMode);
        // A location that is empty, relative or not strictly encoded is not followed, and the 3xx
        // then fails the 200 check below.
        if (link.isValid() && !link.isRelative()) {
            auto following = BoxHttp::send("GET", BoxHttp::request(link, std::nullopt));
            download = co_await std::move(following);
        }
    }
    // Only 200 is accepted; a 404 here maps to notFound.
    if (download.status != 200)
        throw statusFailure(QStringLiteral("Failed to download config from Box"), download.status, true);
    EncryptionConfig config;
    try {
        // A decoding failure is logged and rethrown as code 400, with the DecodingError
        // underneath.
        config = EncryptionConfig::decode(download.body);
    } catch (const DecodingError& error) {
        AppLogger::log(
            tag + QStringLiteral("Box config JSON decoding failed: ") + error.description(), LogLevel::Error);
        throw makeTarnwickError(TarnwickErrorCode::badRequest,
            QStringLiteral("Config file corrupted or invalid format"), std::current_exception());
    }
    co_return config;
}

} // namespace tarnwick
