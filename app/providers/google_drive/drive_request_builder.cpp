#include "app/providers/google_drive/drive_request_builder.h"

#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_endpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

DriveRequest DriveRequestBuilder::createFolderRequest(const QString& name, const std::optional<QString>& parentID,
    const QString& rootParentID, const std::optional<QString>& rootFolderName, const QString& accessToken)
{
    QUrl url;
    try {
        url = DriveEndpoint::filesUrl({}, { { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    } catch (const DriveAPIError&) {
        throw Error(QString::fromLatin1(errorDomain), 1, QStringLiteral("Invalid base URL"));
    }
    QJsonObject body { { QStringLiteral("name"), name },
        { QStringLiteral("mimeType"), DriveEndpoint::folderMimeType } };
    if (parentID) {
        body.insert(QStringLiteral("parents"), QJsonArray { *parentID });
        if (*parentID == rootParentID && rootFolderName && name == *rootFolderName)
            body.insert(QStringLiteral("appProperties"),
                QJsonObject { { QStringLiteral("tarnwick_root"), QStringLiteral("1") } });
    }
    DriveRequest request = DriveEndpoint::request(url, accessToken, true, "POST");
    request.setBody(QJsonDocument(body).toJson(QJsonDocument::Compact));
    return request;
}

} // namespace tarnwick
