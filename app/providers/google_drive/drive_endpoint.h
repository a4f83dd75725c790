#pragma once

#include "core/platform/provider_request.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tarnwick {

// The Drive API's files endpoint on the host of the Endpoints table, and the shape every Drive request shares:
// "Authorization: Bearer …", a 60-second time-out, the endpoints' TLS configuration.
class DriveEndpoint {
public:
    DriveEndpoint() = delete;

    static inline const QString folderMimeType = QStringLiteral("application/vnd.google-apps.folder");
    static inline const QString appDataFolder = QStringLiteral("appDataFolder");

    // The Drive host of the Endpoints table followed by `path` ("/drive/v3/…", "/upload/drive/v3/…"), which must be
    // percent-encoded already. Throws DriveAPIError::invalidURL when the table has no Drive host.
    static QUrl apiUrl(const QString& path);

    // "<api>/drive/v3/files" followed by one path segment per entry of `segments`, each percent-encoded whole (an
    // id holding "/" or "?" stays one segment), and the query items in order. Throws DriveAPIError::invalidURL when
    // the table has no Drive host.
    static QUrl filesUrl(const QStringList& segments = {}, const QList<QPair<QString, QString>>& query = {});
    // The same below "<api>/upload/drive/v3/files", where resumable upload sessions are opened.
    static QUrl uploadUrl(const QStringList& segments = {}, const QList<QPair<QString, QString>>& query = {});

    // Whether a resumable session address may receive the access token: https, on the Drive API host of the
    // table (scheme, host and port alike). A session read back from disk or named by a reply is checked first.
    static bool isUploadSessionURL(const QUrl& url);

    // A `method` request to `url` with the bearer token; `jsonBody` adds "Content-Type: application/json;
    // charset=UTF-8".
    static ProviderRequest request(
        const QUrl& url, const QString& accessToken, bool jsonBody = false, QByteArray method = "GET");

private:
    static QUrl endpointUrl(
        const QString& base, const QStringList& segments, const QList<QPair<QString, QString>>& query);
};

} // namespace tarnwick
