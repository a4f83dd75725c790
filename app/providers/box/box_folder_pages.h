#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick {

// The pages of a Box folder's items, as every listing of the app reads them: by Box's markers (Box refuses offsets
// past 10,000, so only markers list a folder of any size), 1000 entries a page, until a page names no next marker.
class BoxFolderPages {
public:
    static constexpr int pageSize = 1000;

    BoxFolderPages() = delete;

    // GET "/2.0/folders/<id>/items" of the page after `marker` (empty: the first page), with these fields; nothing
    // when no URL can be made.
    static std::optional<QUrl> pageUrl(const QString& folderID, const QString& fields, const QString& marker);
    // The marker of the page after `page`, remembered in `seen`; empty on the last page, and for a marker seen
    // before, which would only list the same pages again.
    static QString nextMarker(const QJsonObject& page, QSet<QString>& seen);
};

} // namespace tarnwick
