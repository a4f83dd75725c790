#pragma once

#include "app/providers/google_drive/drive_item.h"
#include "app/providers/google_drive/drive_revision.h"
#include "app/providers/google_drive/http_exchange.h"
#include "core/error.h"
#include "core/storage/token_provider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class AsyncSemaphore;
class DownloadDelivery;

// The read side of the Drive client: a folder's items (every page), a file's revisions, whether an item lies in the
// application data folder, and the content of a file or of one revision, decrypted at its destination when it was
// uploaded encrypted. Each manager owns its token source and its own limit of parallel connections
// ("app.maxConcurrentUploads", 3 when unset); it keeps no other state and may be used by several tasks at once.
//
// A reply outside 2xx is an error, never an empty answer; a JSON request the server refused with 401 is tried once
// more after a token refresh.
class DriveDownloadManager {
public:
    // Receives the number of bytes received so far.
    using Progress = std::function<void(qint64 bytesReceived)>;

    explicit DriveDownloadManager(std::shared_ptr<TokenProvider> tokenProvider);
    ~DriveDownloadManager();

    // The connection limit a new manager takes from the settings.
    static int connectionLimit();

    QCoro::Task<QList<DriveItem>> listChildren(QString folderID);
    // One page: at most 100 revisions, in Drive's order.
    QCoro::Task<QList<DriveRevision>> listRevisions(QString fileID);
    QCoro::Task<bool> isInAppDataFolder(QString fileID);
    // The current content, or that of one revision, at `destinationPath`. The bytes go to a hidden file in the
    // destination's folder as they arrive (never the temporary folder, which may be in memory), decrypted on the way
    // when the file was uploaded encrypted; it becomes the destination or is removed: an existing destination is
    // replaced only by complete, decrypted content. A reply outside 2xx writes nothing.
    QCoro::Task<void> downloadFile(
        QString fileID, std::optional<QString> revisionID, QString destinationPath, Progress progress);

    // One authorised request, repeated once after a token refresh when the server answered 401.
    QCoro::Task<HttpReply> requestWithRefresh(QUrl url, QByteArray method);
    // One authorised request; a 401 throws unauthorizedError().
    QCoro::Task<HttpReply> authorizedData(QUrl url, QByteArray method);

    static std::optional<QString> normalizedDriveTimestamp(const std::optional<QString>& text);

    // "Unauthorized" (domain "Tarnwick", code 401) over an "HTTP" error whose "httpStatus" is 401.
    static Error unauthorizedError();

private:
    // A token, then one of the manager's connections, which the caller gives back.
    QCoro::Task<QString> tokenAndConnection();
    // The bytes of the reply into `delivery`, on one of the manager's connections.
    QCoro::Task<void> transferInto(QUrl url, std::shared_ptr<DownloadDelivery> delivery, Progress progress);
    QCoro::Task<QJsonObject> jsonObject(QUrl url);

    std::shared_ptr<TokenProvider> m_tokenProvider;
    std::shared_ptr<AsyncSemaphore> m_connections;
};

} // namespace tarnwick
