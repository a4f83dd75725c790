/*
 * Finds, lists, inspects and copies Drive items with an access token the caller supplies. search
 * is the shared path of findFolder, findFile and listFolders. spaceFor chooses the space to search
 * from the parent: the user's drive, the application data folder, or the space fetchSpaces reports
 * the parent is in. Then one files GET runs with the caller's expression limited to that parent.
 * replyObject turns every reply into a JSON object or a DriveAPIError, so a non-2xx status or an
 * unreadable body never reads as an empty result. fetchParents and fetchSpaces read one field of
 * one item, and copyFile posts to the item's copy address.
 */
#include "app/providers/google_drive/drive_folder_resolver.h"

#include "app/engine/vaults/vault_uid.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/drive_query.h"
#include "app/providers/google_drive/drive_values.h"
#include "app/providers/google_drive/http_exchange.h"
#include "app/services/app_logger.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

namespace {

// The space value for items in the user's own Drive, as opposed to DriveEndpoint::appDataFolder.
const QString driveSpace = QStringLiteral("drive");

void logParseFailure(const QString& what, const QString& subject, const QJsonParseError& error)
{
    AppLogger::log(QStringLiteral("[DriveFolderResolver] Failed to parse ") + what + QStringLiteral(" JSON for ")
            + subject + QStringLiteral(": ") + error.errorString(),
        LogLevel::Error);
}

// The JSON object of a successful reply; throws for any other status and, after logging, for a body that is not
// JSON.
QJsonObject replyObject(const HttpReply& reply, const QString& what, const QString& subject)
{
    // The status is checked before parsing, so an error body goes to forStatus instead of being
    // parsed as a result.
    if (!reply.isSuccess())
        throw DriveAPIError::forStatus(reply.status, reply.body);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        logParseFailure(what, subject, parseError);
        throw DriveAPIError::unexpectedResponse();
    }
    // Valid JSON that is an array or a scalar is rejected as well.
    if (!document.isObject())
        throw DriveAPIError::unexpectedResponse();
    return document.object();
}

// The id of the first item found; a found item without one is a reply that cannot be read, not "nothing found".
std::optional<QString> firstID(const QJsonArray& files)
{
    // No match gives nullopt. Otherwise only the first item's id is used; the find calls ask for
    // no ordering, so with duplicate names this is whichever item Drive lists first.
    if (files.isEmpty())
        return std::nullopt;
    const QJsonValue id = files.first().toObject().value(QStringLiteral("id"));
    if (!id.isString())
        throw DriveAPIError::unexpectedResponse();
    return id.toString();
}

} // namespace

std::optional<QDateTime> DriveFolderResolver::parseDriveDate(const std::optional<QString>& text)
{
    return DriveValues::parseDriveDate(text);
}

QCoro::Task<QString> DriveFolderResolver::spaceFor(std::optional<QString> parentID, QString accessToken)
{
    // With no parent, the search covers the user's whole drive.
    if (!parentID)
        co_return driveSpace;
    // The application data folder's alias names its own space, so no probe is needed.
    if (*parentID == DriveEndpoint::appDataFolder)
        co_return DriveEndpoint::appDataFolder;
    // A failed probe fails the search: searching the wrong space would answer "nothing found".
    auto probing = fetchSpaces(*parentID, accessToken);
    // The probe costs one request per search that has a parent, made with the same token.
    const bool inAppData = co_await std::move(probing);
    co_return inAppData ? DriveEndpoint::appDataFolder : driveSpace;
}

QCoro::Task<QJsonArray> DriveFolderResolver::search(QString expression, std::optional<QString> parentID, QString fields,
    bool oldestFirst, QString accessToken, QString logSubject)
{
    auto choosing = spaceFor(parentID, accessToken);
    const QString space = co_await std::move(choosing);
    QString query = expression;
    // The parent condition is joined to the caller's expression with "and", so results must match
    // both.
    if (parentID)
        query += QStringLiteral(" and ") + DriveQuery::inParents(*parentID);
    QList<QPair<QString, QString>> items { { QStringLiteral("q"), query }, { QStringLiteral("fields"), fields } };
    // Ordering by createdTime lists the oldest item first; listFolders relies on this to put the
    // earliest of several same-named folders at the front.
    if (oldestFirst)
        items.append({ QStringLiteral("orderBy"), QStringLiteral("createdTime") });
    // supportsAllDrives is always sent, so items on shared drives can be addressed as well.
    items.append({ QStringLiteral("supportsAllDrives"), QStringLiteral("true") });
    items.append({ QStringLiteral("spaces"), space });
    const QUrl url = DriveEndpoint::filesUrl({}, items);
    auto sending = HttpExchange::send("GET", DriveEndpoint::request(url, accessToken));
    const HttpReply reply = co_await std::move(sending);
    // The label in a parse-failure log tells a listFolders search apart from a find.
    const QJsonObject object = replyObject(
        reply, oldestFirst ? QStringLiteral("listFolders") : QStringLiteral("search results"), logSubject);
    const QJsonValue files = object.value(QStringLiteral("files"));
    // A missing or non-array "files" member is an unreadable reply, not an empty result.
    if (!files.isArray())
        throw DriveAPIError::unexpectedResponse();
    co_return files.toArray();
}

QCoro::Task<std::optional<QString>> DriveFolderResolver::findFolder(
    QString name, std::optional<QString> parentID, QString accessToken)
{
    // fields "files(id)" limits the reply to ids, which is all firstID reads.
    auto searching = search(DriveQuery::folderNamed(name), parentID, QStringLiteral("files(id)"), false, accessToken,
        QStringLiteral("folderName=") + name);
    const QJsonArray files = co_await std::move(searching);
    co_return firstID(files);
}

QCoro::Task<std::optional<QString>> DriveFolderResolver::findFile(
    QString name, std::optional<QString> parentID, QString accessToken)
{
    auto searching = search(DriveQuery::itemNamed(name), parentID, QStringLiteral("files(id)"), false, accessToken,
        QStringLiteral("fileName=") + name);
    const QJsonArray files = co_await std::move(searching);
    co_return firstID(files);
}

QCoro::Task<QList<DriveFolderResolver::FolderListItem>> DriveFolderResolver::listFolders(
    QString name, std::optional<QString> parentID, QString accessToken)
{
    auto searching = search(DriveQuery::folderNamed(name), parentID,
        QStringLiteral("files(id,createdTime,modifiedTime)"), true, accessToken, QStringLiteral("folderName=") + name);
    const QJsonArray files = co_await std::move(searching);
    QList<FolderListItem> folders;
    // Unlike firstID, an entry without a string id is skipped rather than failing the whole list.
    // A date that is absent or not a string becomes nullopt before parseDriveDate sees it.
    for (const QJsonValue& entry : files) {
        const QJsonObject file = entry.toObject();
        const QJsonValue id = file.value(QStringLiteral("id"));
        if (!id.isString())
            continue;
        const auto text = [&file](const QString& key) -> std::optional<QString> {
            const QJsonValue value = file.value(key);
            return value.isString() ? std::optional(value.toString()) : std::nullopt;
        };
        // The items keep the reply's oldest-first order.
        folders.append({ id.toString(), parseDriveDate(text(QStringLiteral("createdTime"))),
            parseDriveDate(text(QStringLiteral("modifiedTime"))) });
    }
    co_return folders;
}

QCoro::Task<std::optional<QStringList>> DriveFolderResolver::fetchParents(QString fileID, QString accessToken)
{
    const QUrl url = DriveEndpoint::filesUrl({ fileID },
        { { QStringLiteral("fields"), QStringLiteral("parents") },
            { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    auto sending = HttpExchange::send("GET", DriveEndpoint::request(url, accessToken));
    const HttpReply reply = co_await std::move(sending);
    // The item went away since it was found: it lies in no folder.
    if (reply.status == 404)
        co_return std::nullopt;
    // The log names the file by VaultUID::shortened, not by its full id.
    const QJsonObject object
        = replyObject(reply, QStringLiteral("parents"), QStringLiteral("fileID=") + VaultUID::shortened(fileID));
    // Drive leaves the member out for an item that lies in no folder.
    const QJsonValue parents = object.value(QStringLiteral("parents"));
    // An absent member means no folder; a member of any other non-array type is an error.
    if (parents.isUndefined())
        co_return std::nullopt;
    if (!parents.isArray())
        throw DriveAPIError::unexpectedResponse();
    QStringList ids;
    for (const QJsonValue& parent : parents.toArray()) {
        if (!parent.isString())
            throw DriveAPIError::unexpectedResponse();
        ids.append(parent.toString());
    }
    // An empty array is treated like an absent member, so callers see nullopt and never an empty
    // list.
    if (ids.isEmpty())
        co_return std::nullopt;
    co_return ids;
}

QCoro::Task<bool> DriveFolderResolver::fetchSpaces(QString fileID, QString accessToken)
{
    const QUrl url = DriveEndpoint::filesUrl({ fileID },
        { { QStringLiteral("fields"), QStringLiteral("spaces") },
            { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    auto sending = HttpExchange::send("GET", DriveEndpoint::request(url, accessToken));
    const HttpReply reply = co_await std::move(sending);
    const QJsonObject object
        = replyObject(reply, QStringLiteral("spaces"), QStringLiteral("fileID=") + VaultUID::shortened(fileID));
    const QJsonValue spaces = object.value(QStringLiteral("spaces"));
    if (!spaces.isArray())
        throw DriveAPIError::unexpectedResponse();
    // True only when the item's spaces array holds "appDataFolder"; ["drive"] gives false. A
    // missing or non-array member throws instead.
    co_return spaces.toArray().contains(QJsonValue(DriveEndpoint::appDataFolder));
}

QCoro::Task<QString> DriveFolderResolver::copyFile(
    QString fileID, std::optional<QString> name, std::optional<QStringList> parents, QString accessToken)
{
    QUrl url;
    // A missing Drive host surfaces as unexpectedResponse here, so callers of copyFile handle one
    // error kind for both an address that cannot be built and a reply that cannot be read.
    try {
        url = DriveEndpoint::filesUrl(
            { fileID, QStringLiteral("copy") }, { { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    } catch (const DriveAPIError&) {
        throw DriveAPIError::unexpectedResponse();
    }
    QJsonObject body;
    if (name)
        body.insert(QStringLiteral("name"), *name);
    if (parents)
        body.insert(QStringLiteral("parents"), QJsonArray::fromStringList(*parents));
    // With neither a name nor parents, the body is empty and not "{}", though the JSON content
    // type is still sent.
    const QByteArray payload = (name || parents) ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray();
    auto sending = HttpExchange::send("POST", DriveEndpoint::request(url, accessToken, true), payload);
    const HttpReply reply = co_await std::move(sending);
    // A non-2xx reply throws with its status and body before any parsing.
    if (!reply.isSuccess())
        throw DriveAPIError::forStatus(reply.status, reply.body);
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonValue id = document.object().value(QStringLiteral("id"));
    if (!document.isObject() || !id.isString())
        throw DriveAPIError::unexpectedResponse();
    // The id returned is that of the new copy, read from the reply.
    co_return id.toString();
}

} // namespace tarnwick
