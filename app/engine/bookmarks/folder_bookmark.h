#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

// A remembered folder: its canonical path plus the device and inode it had when it was remembered, kept as opaque
// bytes in the preferences. Resolving gives the path back with two findings: stale (something else now sits at that
// path, so the bookmark should be made again) and unreadable (this user may not read the folder: access must be
// renewed by choosing it again). A folder that is gone resolves to its old path; callers see that it is missing.
// There is no sandbox here, so starting and stopping access grant nothing.
class FolderBookmark {
public:
    struct Resolution {
        QString path;
        bool isStale = false;
        bool isUnreadable = false;
        // Something exists at the path now.
        bool exists = false;
        // What the path named when it was bookmarked.
        bool isDirectory = false;
    };

    // Throws FolderBookmarkError when the path cannot be looked at.
    static QByteArray create(const QString& path);
    // Throws FolderBookmarkError when the bytes are not a bookmark.
    static Resolution resolve(const QByteArray& data);

    // Whether the folder can be used now: true unless it is unreadable.
    static bool startAccessing(const Resolution& resolution);
    static void stopAccessing(const QString& path);
};

} // namespace tarnwick
