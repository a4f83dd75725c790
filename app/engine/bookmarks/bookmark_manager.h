#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

class SharedDefaults;

// Saving and removing the bookmarks of backed-up folders, kept per vault in the shared preferences under
// "bookmark:" + vault + ":" + canonical path. An empty vault stands for "google_drive_legacy".
class BookmarkManager {
public:
    BookmarkManager() = delete;

    // The shared preferences; the standard ones for previews or when the container cannot be opened.
    static SharedDefaults& defaults();

    // The folder path a "bookmark:" key names; nothing for other keys or a key without a path.
    static std::optional<QString> pathFromBookmarkKey(const QString& key);

    // Bookmarks the folder under the vault; false (and an ERROR line) when it cannot be bookmarked.
    static bool saveBookmark(const QString& folderPath, const QString& vaultUID);
    static void removeBookmark(const QString& path, const QString& vaultUID);
    static void removeBookmarkForKey(const QString& key);
};

// The vault an operation works on: the one given, or the legacy Google vault for none.
QString effectiveBookmarkVault(const QString& vaultUID);

} // namespace tarnwick
