/*
 * Builds the URL of each listing page and reads the next marker from each answer. A caller asks
 * pageUrl with an empty marker, reads the page, passes it to nextMarker, and stops when the marker
 * comes back empty.
 */
#include "app/providers/box/box_folder_pages.h"

#include "app/providers/box/box_http.h"

namespace tarnwick {

std::optional<QUrl> BoxFolderPages::pageUrl(const QString& folderID, const QString& fields, const QString& marker)
{
    QString pathAndQuery = QStringLiteral("/2.0/folders/") + folderID
        + QStringLiteral("/items?limit=%1&usemarker=true&fields=").arg(pageSize) + fields;
    // Percent-encoding stops an "&" or "=" in the marker from splitting the query.
    if (!marker.isEmpty())
        pathAndQuery += QStringLiteral("&marker=") + QString::fromLatin1(QUrl::toPercentEncoding(marker));
    return BoxHttp::apiUrl(pathAndQuery);
}

QString BoxFolderPages::nextMarker(const QJsonObject& page, QSet<QString>& seen)
{
    // The last page names no next marker (null or empty).
    const QJsonValue next = page.value(QStringLiteral("next_marker"));
    const QString marker = next.isString() ? next.toString() : QString();
    // Remembering markers ends the loop if the server hands back one it gave before.
    if (marker.isEmpty() || seen.contains(marker))
        return QString();
    seen.insert(marker);
    return marker;
}

} // namespace tarnwick
