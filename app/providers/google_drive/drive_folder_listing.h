#pragma once

#include "app/engine/backup/local_entry_name.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarnwick {

// What the folder pipeline sees of one local folder: its regular files with their size and modification time, its
// subfolders, and how many symbolic links it holds. Hidden items (names starting with ".") and ignored names
// (compared ignoring case) are left out; symbolic links are never followed, so nothing outside the backed-up tree
// is reached through one. Blocking: run it on a worker thread.
struct DriveFolderListing {
    struct File {
        QString path;
        QString name;
        std::optional<qint64> size;
        std::optional<QDateTime> modified;
    };

    // The folder's path is used as given; entries are the path, "/" and their name.
    std::vector<File> files;
    QStringList subfolders;
    // Entries that are neither a regular file, a folder nor a link (sockets, devices) are not backed up.
    qint64 symbolicLinks = 0;
    // Entries whose type could not be read, with the reason; reported as failures, never dropped silently.
    std::vector<std::pair<QString, QString>> unreadable;
    // Files and folders whose names are not UTF-8: reported as failures, never listed under a lossy path.
    std::vector<LocalEntryName::NotUtf8> namesNotUtf8;

    // Throws FileSystemError when the folder cannot be opened or read.
    static DriveFolderListing list(const QString& folderPath, const QStringList& ignoredNames);
    // The regular files of the whole tree under the same rules, a folder whose name is not UTF-8 counting as one;
    // 0 when the folder cannot be opened.
    static qint64 countFiles(const QString& folderPath, const QStringList& ignoredNames);
    static bool isIgnored(const QString& name, const QStringList& ignoredNames);
};

} // namespace tarnwick
