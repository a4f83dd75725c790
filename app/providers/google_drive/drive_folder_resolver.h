#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// Drive lookups by name (a folder, an item, every same-named folder with its dates), an item's parents, whether it
// lives in the application data folder, and the server-side copy of one file. Each call gets the access token to
// use; nothing is cached, retried or refreshed here.
//
// A search or a parents check Drive did not answer with a usable 2xx reply fails (DriveAPIError, or the transport's
// NetworkRequestError) rather than answering "nothing found": a caller that took a failed look-up for an empty one
// would create a second backup root or a second copy of a file.
class DriveFolderResolver {
public:
    struct FolderListItem {
        QString id;
        std::optional<QDateTime> createdTime;
        std::optional<QDateTime> modifiedTime;

        bool operator==(const FolderListItem&) const = default;
    };

    DriveFolderResolver() = delete;

    // The first non-trashed folder Drive matches by exactly this name (under the parent when one is given).
    static QCoro::Task<std::optional<QString>> findFolder(
        QString name, std::optional<QString> parentID, QString accessToken);
    // The first non-trashed item of any kind matched by exactly this name.
    static QCoro::Task<std::optional<QString>> findFile(
        QString name, std::optional<QString> parentID, QString accessToken);
    // Every non-trashed folder of this name, oldest creation first.
    static QCoro::Task<QList<FolderListItem>> listFolders(
        QString name, std::optional<QString> parentID, QString accessToken);
    // The item's parent ids; nothing when Drive says the item lies in no folder or is not found. A check Drive did
    // not answer with a usable reply throws: the caller would otherwise make a second copy beside the item.
    static QCoro::Task<std::optional<QStringList>> fetchParents(QString fileID, QString accessToken);
    // Whether the item lies in the application data folder.
    static QCoro::Task<bool> fetchSpaces(QString fileID, QString accessToken);
    // The id of a server-side copy of the file, renamed and placed when asked. Throws DriveAPIError.
    static QCoro::Task<QString> copyFile(
        QString fileID, std::optional<QString> name, std::optional<QStringList> parents, QString accessToken);

    static std::optional<QDateTime> parseDriveDate(const std::optional<QString>& text);

private:
    // "appDataFolder" or "drive": where the children of `parentID` live.
    static QCoro::Task<QString> spaceFor(std::optional<QString> parentID, QString accessToken);
    // The "files" of a search for `expression` (among the parent's children, in the parent's space); throws when
    // the search failed or its reply cannot be read.
    static QCoro::Task<QJsonArray> search(QString expression, std::optional<QString> parentID, QString fields,
        bool oldestFirst, QString accessToken, QString logSubject);
};

} // namespace tarnwick
