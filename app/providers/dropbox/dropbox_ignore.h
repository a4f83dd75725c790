#pragma once

#include <QString>
#include <QUrl>

namespace tarnwick {

// Marks a local file or folder so that the Dropbox desktop application leaves it out of its synchronisation: the
// extended attribute "user.com.dropbox.ignored" with the value "1". No backup or restore step calls it.
class DropboxIgnore {
public:
    DropboxIgnore() = delete;

    static inline const QString attributeName = QStringLiteral("user.com.dropbox.ignored");

    // True when the attribute was written. A failure (a missing path, a file system without user attributes) is
    // logged as a warning and answers false; nothing throws.
    static bool markIgnored(const QString& path);
    static bool markIgnored(const QUrl& url);
};

} // namespace tarnwick
