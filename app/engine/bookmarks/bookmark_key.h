#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// The per-folder preference keys: "bookmark:" + vault + ":" + path, "bookmarkProvider:" + vault + ":" + path, and the
// legacy forms without a vault ("bookmark:" + path, exactly one ":" in the whole key), which belong to
// "google_drive_legacy".
//
// A vault identifier may itself contain ":" (Dropbox account ids start "dbid:"), so a key is not split at its first
// ":" after the prefix: the path is absolute, and the vault ends at the ":" that comes before the path's "/".
class BookmarkKey {
public:
    BookmarkKey() = delete;

    static inline const QString bookmarkPrefix = QStringLiteral("bookmark:");
    static inline const QString providerPrefix = QStringLiteral("bookmarkProvider:");

    struct Components {
        // Absent for a legacy key.
        std::optional<QString> vaultUID;
        QString path;
    };

    // The components of a key of the family `prefix`; nothing for another family or a key with no path.
    static std::optional<Components> parse(const QString& key, const QString& prefix = bookmarkPrefix);

    static QString bookmark(const QString& vaultUID, const QString& path);
    static QString provider(const QString& vaultUID, const QString& path);
    static QString legacyBookmark(const QString& path);
    static QString legacyProvider(const QString& path);

    // A "bookmark:" key with exactly one ":" in the whole key.
    static bool isLegacy(const QString& key);
    // Whether a "bookmark:" key belongs to the vault: its own vault, or for "google_drive_legacy" also the legacy
    // form.
    static bool belongsTo(const QString& key, const QString& vaultUID);
};

} // namespace tarnwick
