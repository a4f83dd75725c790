#pragma once

#include "app/providers/google_drive/drive_request.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace tarnwick {

class DriveUploadSession;

// The requests of one Drive resumable upload session: opening it (POST for a new file, PATCH for a new revision of
// an existing one), the status query and the chunk PUT.
class DriveResumableSession {
public:
    DriveResumableSession() = delete;

    struct Creation {
        // Where the chunks go; nothing when Drive named no usable address.
        std::optional<QUrl> sessionURL;
        // The reply body; nothing when no request could be sent.
        std::optional<QByteArray> body;
    };

    // Opens a session for `fileSize` bytes named `name`, under `parentID` for a new file. The metadata carries the
    // encryption marker. Sent once: 401 throws DriveUploadError::unauthorized(), any other status outside 2xx and
    // 3xx the TarnwickError of that status (a 400 is logged first).
    static QCoro::Task<Creation> create(QString name, QString mimeType, qint64 fileSize,
        std::optional<QString> parentID, QString accessToken, std::optional<QString> existingFileID, bool isEncrypted,
        std::shared_ptr<DriveUploadSession> session);

    // An empty PUT with "Content-Range: bytes */<total>": Drive answers how much of the session it holds.
    static DriveRequest statusQuery(const QUrl& sessionURL, qint64 total, const QString& accessToken);

    // One chunk of `bytes` starting at `offset` of `total`.
    static DriveRequest chunk(
        const QUrl& sessionURL, qint64 offset, const QByteArray& bytes, qint64 total, const QString& accessToken);
};

} // namespace tarnwick
