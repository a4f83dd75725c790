#include "app/providers/google_drive/drive_resumable_session.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_upload_replies.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/providers/google_drive/google_drive_metadata_handler.h"
#include "app/services/app_logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

namespace tarnwick {

namespace {

DriveRequest sessionRequest(const QUrl& sessionURL, const QString& accessToken)
{
    return DriveEndpoint::request(sessionURL, accessToken, false, "PUT");
}

} // namespace

QCoro::Task<DriveResumableSession::Creation> DriveResumableSession::create(QString name, QString mimeType,
    qint64 fileSize, std::optional<QString> parentID, QString accessToken, std::optional<QString> existingFileID,
    bool isEncrypted, std::shared_ptr<DriveUploadSession> session)
{
    const QList<QPair<QString, QString>> query { { QStringLiteral("uploadType"), QStringLiteral("resumable") },
        { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } };
    QUrl url;
    try {
        url = existingFileID ? DriveEndpoint::uploadUrl({ *existingFileID }, query)
                             : DriveEndpoint::uploadUrl({}, query);
    } catch (const DriveAPIError&) {
        co_return Creation {};
    }

    QVariantMap metadata { { QStringLiteral("name"), name } };
    if (!existingFileID && parentID)
        metadata.insert(QStringLiteral("parents"), QStringList { *parentID });
    GoogleDriveMetadataHandler::setEncryptedFlagIn(isEncrypted, metadata);

    DriveRequest request = DriveEndpoint::request(url, accessToken, true, existingFileID ? "PATCH" : "POST");
    request.setRawHeader("X-Upload-Content-Length", QByteArray::number(fileSize));
    request.setRawHeader("X-Upload-Content-Type", mimeType.toUtf8());
    request.setBody(QJsonDocument(QJsonObject::fromVariantMap(metadata)).toJson(QJsonDocument::Compact));
    auto sending = session->send(std::move(request));
    const HttpReply reply = co_await std::move(sending);

    if (reply.status == 401)
        throw DriveUploadError::unauthorized();
    if (reply.status >= 200 && reply.status <= 399) {
        Creation creation;
        creation.body = reply.body;
        if (const std::optional<QString> location = reply.header(QStringLiteral("Location"))) {
            const QUrl sessionURL(*location, QUrl::StrictMode);
            if (sessionURL.isValid() && !sessionURL.scheme().isEmpty())
                creation.sessionURL = sessionURL;
        }
        co_return creation;
    }
    if (reply.status == 400) {
        const QString target = existingFileID
            ? QStringLiteral(" (updating existing file ID: ") + DriveLogText::shortened(*existingFileID) + u')'
            : QStringLiteral(" (creating new file)");
        AppLogger::log(QStringLiteral("[DriveUploader] createResumableSession failed for '")
                + DriveLogText::shortened(name) + u'\'' + target + QStringLiteral(": ")
                + DriveUploadReplies::badRequestDetail(reply.body),
            LogLevel::Warn);
    }
    throw TarnwickError::from(reply.status, reply.body);
}

DriveRequest DriveResumableSession::statusQuery(const QUrl& sessionURL, qint64 total, const QString& accessToken)
{
    DriveRequest request = sessionRequest(sessionURL, accessToken);
    request.setRawHeader("Content-Range", "bytes */" + QByteArray::number(total));
    return request;
}

DriveRequest DriveResumableSession::chunk(
    const QUrl& sessionURL, qint64 offset, const QByteArray& bytes, qint64 total, const QString& accessToken)
{
    DriveRequest request = sessionRequest(sessionURL, accessToken);
    request.setRawHeader("Content-Range",
        "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(offset + bytes.size() - 1) + '/'
            + QByteArray::number(total));
    request.setBody(bytes);
    return request;
}

} // namespace tarnwick
